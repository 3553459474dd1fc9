/*
 * Connects the engine's plain function pointers to the tool object and its inputs. VorlentR builds
 * the tool and gives the engine a ToolHandle; PI_AddIncomingConnection gives it an InputHandle for
 * each input, and the engine passes these back with every call. The callbacks do their work inside
 * Guarded, which turns exceptions into messages and a failure result. Work starts in the II_Close
 * that closes the last input, or in PI_PushAllRecords when there are no inputs. An InputHandle
 * points to the tool without owning it, so the II_ calls that use the tool must come before
 * PI_Close.
 */
#include "plugin/plugin_entry.h"

#include <exception>

#include "platform/glot.h"
#include "plugin/input_connection.h"
#include "plugin/r_interface.h"
#include "recordlib/error.h"

namespace KBT {

namespace {

// Case matters here, and a missing value means no profiling.
bool ProfilingEnabled(EngineCallbacks* engine) {
  const WChar* value = engine->GetInitVar(engine->Handle, u"EnablePerformanceProfiling");
  return value && value[0] == u'T';
}

void Report(const CallbackHandle* h, const Tstr<WChar>& text) {
  h->engine->ReportMessage(h->engine->Handle, h->toolId, MT_Error, text.c_str());
}

void ReportUnknown(const CallbackHandle* h, const char* callback) {
  Report(h, Glot::s_pOneLang->XL("An unknown error occurred in @1.", callback));
}

// Runs a callback's work with the failure table. `failed` is the input
// handle's flag (null for the tool's callbacks); catchStandard for II_Init.
// Nothing leaves, not even a failure to report.
template <typename Result, typename Work>
Result Guarded(const CallbackHandle* h, bool* failed, bool catchStandard, const char* callback,
               Result failure, Work&& work) {
  // Two levels are needed because an exception thrown inside a handler is not caught by the other
  // handlers of the same try. A failure while reporting an Error therefore ends in the outer
  // catch, as does the rethrow below.
  try {
    try {
      return work();
    } catch (const Error& e) {
      // Set before the message is built, so the handle stays marked even if reporting throws.
      if (failed) *failed = true;
      const Tstr<WChar> text = e.GetMessage();
      if (!text.IsEmpty()) Report(h, text);
    } catch (const std::exception& e) {
      if (!catchStandard) throw;
      if (failed) *failed = true;
      const Tstr<WChar> text(e.what());
      if (!text.IsEmpty()) Report(h, text);
    }
  } catch (...) {
    try {
      ReportUnknown(h, callback);
    } catch (...) {
    }
  }
  return failure;
}

ToolHandle* Tool(void* handle) {
  return static_cast<ToolHandle*>(handle);
}

InputHandle* Input(void* handle) {
  return static_cast<InputHandle*>(handle);
}

// Charges the time of the enclosed call to the handle's tool. An engine
// without ProfileSetTool gets the call unprofiled.
class ProfileScope {
 public:
  // The cast comes from void*, so it suits both handle types only while CallbackHandle sits at the
  // very start of each.
  explicit ProfileScope(void* handle) : h_(static_cast<CallbackHandle*>(handle)) {
    try {
      previous_ = CallProfileSetTool(h_->engine, h_->toolId);
      // Reached only when the tool was set, so the destructor never restores a previous tool it
      // was not given.
      active_ = true;
    } catch (const Error&) {
    }
  }
  ~ProfileScope() {
    if (active_) h_->engine->ProfileSetTool(h_->engine->Handle, previous_);
  }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  CallbackHandle* h_;
  bool active_ = false;
  int previous_ = 0;
};

// The callback is a template argument, so each wrapper is an ordinary function whose address fits
// the engine's callback record. The scope ends after the callback has returned, also for those
// that return void.
template <auto Callback, typename... Args>
auto Profiled(void* handle, Args... args) {
  ProfileScope scope(handle);
  return Callback(handle, args...);
}

}  // namespace

void PI_Close(void* handle) {
  ToolHandle* h = Tool(handle);
  Guarded<int>(h, nullptr, false, "PI_Close", 0, [&] {
    delete h;
    return 0;
  });
}

int PI_AddIncomingConnection(void* handle, const WChar*, const WChar* name, InputCallbacks* out) {
  ToolHandle* h = Tool(handle);
  return Guarded<int>(h, nullptr, false, "PI_AddIncomingConnection", 0, [&] {
    SmartPointerRefObj<InputConnection> connection = h->tool->AddIncomingConnection(name);
    // Owned here until release() below, so a throw in between frees the handle.
    std::unique_ptr<InputHandle> input(new InputHandle());
    input->toolId = h->toolId;
    input->engine = h->engine;
    input->connection = connection;
    input->tool = h->tool.get();
    const bool profiled = ProfilingEnabled(h->engine);
    out->II_Init = profiled ? Profiled<II_Init, const WChar*> : II_Init;
    out->II_PushRecord = profiled ? Profiled<II_PushRecord, const RecordData*> : II_PushRecord;
    out->II_UpdateProgress = profiled ? Profiled<II_UpdateProgress, double> : II_UpdateProgress;
    out->II_Close = profiled ? Profiled<II_Close> : II_Close;
    // Handed out unwrapped even when profiling: a ProfileScope reads the handle once more after
    // the callback returns, and II_Free has deleted it by then.
    out->II_Free = II_Free;
    out->Handle = input.release();
    return 1;
  });
}

int PI_AddOutgoingConnection(void* handle, const WChar* name, InputCallbacks* downstream) {
  ToolHandle* h = Tool(handle);
  return Guarded<int>(h, nullptr, false, "PI_AddOutgoingConnection", 0,
                      [&] { return h->tool->AddOutgoingConnection(name, downstream); });
}

int PI_PushAllRecords(void* handle, int64_t) {
  ToolHandle* h = Tool(handle);
  return Guarded<int>(h, nullptr, false, "PI_PushAllRecords", 0, [&] {
    // With inputs present, this call does nothing and the last II_Close starts the work. The
    // result is 0 either way.
    if (h->tool->Inputs().empty()) h->tool->RunIfAllInputsClosed();
    return 0;
  });
}

int II_Init(void* handle, const WChar* recordInfoXml) {
  InputHandle* h = Input(handle);
  return Guarded<int>(h, &h->failed, true, "II_Init", 0,
                      [&] { return h->tool->InitInput(*h->connection, recordInfoXml); });
}

int II_PushRecord(void* handle, const RecordData* record) {
  InputHandle* h = Input(handle);
  // Once the handle is marked, records are refused with 0 and no further message.
  if (h->failed) return 0;
  return Guarded<int>(h, &h->failed, false, "II_PushRecord", 0, [&] {
    // Only updating, an input keeps no records: the pass does not read them.
    if (h->connection->cache) h->connection->PushRecord(record);
    return 1;
  });
}

void II_UpdateProgress(void* handle, double fraction) {
  InputHandle* h = Input(handle);
  Guarded<int>(h, &h->failed, false, "II_UpdateProgress", 0, [&] {
    h->connection->progress = fraction;
    // Throws when the user cancels. That is an Error, so the handle is marked failed and later
    // records are refused.
    h->tool->UpdateInputProgress();
    return 0;
  });
}

void II_Close(void* handle) {
  InputHandle* h = Input(handle);
  Guarded<int>(h, &h->failed, false, "II_Close", 0, [&] {
    InputConnection& input = *h->connection;
    // A layout without fields means that II_Init did not run or did not succeed. Throwing before
    // closed is set keeps this input counted as open.
    if (input.layout.NumFields() == 0)
      throw Error(Glot::s_pOneLang->XL("The input '@1' was not initialized.", input.name.c_str()));
    input.closed = true;
    // For the last input to close, the whole run happens inside this call.
    h->tool->RunIfAllInputsClosed();
    return 0;
  });
}

void II_Free(void* handle) {
  delete Input(handle);
}

}  // namespace KBT

extern "C" int VorlentR(int toolId, const KBT::WChar* properties, KBT::EngineCallbacks* engine,
                        KBT::ToolCallbacks* out) {
  using namespace KBT;
  auto report = [&](const Tstr<WChar>& text) {
    engine->ReportMessage(engine->Handle, toolId, MT_Error, text.c_str());
  };
  try {
    std::unique_ptr<RInterface> tool(new RInterface(toolId, engine));
    // Runs before anything is written to out; a throw here destroys the tool through its
    // unique_ptr.
    tool->Init(properties);
    std::unique_ptr<ToolHandle> handle(new ToolHandle());
    handle->toolId = toolId;
    handle->engine = engine;
    const bool profiled = ProfilingEnabled(engine);
    handle->tool = std::move(tool);
    // Not wrapped for profiling, because the handle is gone when it returns.
    out->PI_Close = PI_Close;
    out->PI_AddIncomingConnection = PI_AddIncomingConnection;
    out->PI_AddOutgoingConnection = PI_AddOutgoingConnection;
    out->PI_PushAllRecords = profiled ? Profiled<PI_PushAllRecords, int64_t> : PI_PushAllRecords;
    // From here the engine holds the handle, and through it the tool, until PI_Close.
    out->Handle = handle.release();
    return 1;
  } catch (const Error& e) {
    try {
      report(Glot::Interpolate(e.GetMessage()));
    } catch (...) {
    }
  } catch (...) {
    try {
      report(Glot::s_pOneLang->XL("An unknown error occurred in @1.", "VorlentR"));
    } catch (...) {
    }
  }
  return 0;
}
