/*
 * Checks that the KBT::Call wrappers forward to an engine's optional callbacks when its record
 * holds them, and otherwise throw an Error that names the missing one. Small stub functions play
 * the engine and give answers that are easy to recognise. The tests vary the record's Size and
 * pointers: a full record, records that are too short or hold null pointers, and one that ends
 * just past an entry's offset.
 */
#include "rtool/engine_callbacks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "recordlib/error.h"
#include "rtool/plugin_callbacks.h"

using KBT::EngineCallbacks;
using KBT::WChar;

namespace {

const WChar* InitVar2(void*, int, const WChar*) {
  return u"Safe";
}
int Constant(void*, int, int index, const WChar** name, void** reserved, const WChar** value,
             void*) {
  // CallGetConstant() takes no such argument from its caller, so the wrapper itself has to pass a
  // place for it.
  EXPECT_NE(reserved, nullptr);
  if (index > 0) return 0;
  *name = u"Engine.Version";
  *value = u"11.5";
  return 1;
}
// The answer depends on toolId, so 107 for tool 7 proves that the argument came through; Profile()
// does the same with -7.
int Anchor(void*, int toolId) {
  return toolId + 100;
}
KBT::InputCallbacks* GetII(void*, int, int, const WChar*) {
  return nullptr;
}
int Profile(void*, int toolId) {
  return -toolId;
}

std::u16string ErrorText(const KBT::Error& e) {
  auto m = e.GetMessage();
  return std::u16string(m.c_str(), m.Length());
}

TEST(EngineCallbacks, FullRecordReachesEveryOptionalEntry) {
  EngineCallbacks e{};
  // The wrappers go by Size, so it must be set as well as the pointers.
  e.Size = sizeof(EngineCallbacks);
  e.GetInitVar2 = InitVar2;
  e.GetConstant = Constant;
  e.BrowseEverywhereReserveAnchor = Anchor;
  e.BrowseEverywhereGetII = GetII;
  e.ProfileSetTool = Profile;
  EXPECT_EQ(std::u16string(KBT::CallGetInitVar2(&e, 1, u"RunMode")), u"Safe");
  const WChar* name = nullptr;
  const WChar* value = nullptr;
  EXPECT_EQ(KBT::CallGetConstant(&e, 1, 0, &name, &value), 1);
  EXPECT_EQ(std::u16string(name), u"Engine.Version");
  EXPECT_EQ(KBT::CallGetConstant(&e, 1, 1, &name, &value), 0);
  EXPECT_EQ(KBT::CallBrowseEverywhereReserveAnchor(&e, 7), 107);
  EXPECT_EQ(KBT::CallBrowseEverywhereGetII(&e, 1, 7, u"x"), nullptr);
  EXPECT_EQ(KBT::CallProfileSetTool(&e, 7), -7);
}

// An older engine hands a record that ends before the optional entries; the
// bytes past Size are not the engine's and must not be read.
TEST(EngineCallbacks, MissingOptionalEntryThrowsNamedError) {
  struct Case {
    int32_t size;
    bool setPointers;
  };
  const Case cases[] = {
      {104, true},  // Size equal to the first offset: absent
      {static_cast<int32_t>(sizeof(EngineCallbacks)), false},  // room, but null pointers
      {0, true},                                               // no size at all
  };
  for (const auto& c : cases) {
    // A record of exactly 104 bytes: reading any optional pointer would overrun it.
    size_t bytes = c.size == 104 || c.size == 0 ? 104 : sizeof(EngineCallbacks);
    void* raw = std::calloc(1, bytes);
    auto* e = static_cast<EngineCallbacks*>(raw);
    e->Size = c.size;
    if (bytes == sizeof(EngineCallbacks) && c.setPointers) {
      e->GetInitVar2 = InitVar2;
      e->ProfileSetTool = Profile;
    }
    const WChar* n;
    const WChar* v;
    try {
      KBT::CallGetInitVar2(e, 1, u"RunMode");
      // Reached only when the wrapper did not throw; the same holds for the calls below.
      ADD_FAILURE() << "size " << c.size;
    } catch (const KBT::Error& err) {
      EXPECT_EQ(ErrorText(err), u"GetInitVar2 is not implemented in this version");
    }
    try {
      KBT::CallGetConstant(e, 1, 0, &n, &v);
      ADD_FAILURE();
    } catch (const KBT::Error& err) {
      EXPECT_EQ(ErrorText(err), u"GetConstant is not implemented in this version");
    }
    try {
      KBT::CallBrowseEverywhereReserveAnchor(e, 1);
      ADD_FAILURE();
    } catch (const KBT::Error& err) {
      EXPECT_EQ(ErrorText(err),
                u"BrowseEverywhereReserveAnchor is not implemented in this version");
    }
    try {
      KBT::CallBrowseEverywhereGetII(e, 1, 1, u"");
      ADD_FAILURE();
    } catch (const KBT::Error& err) {
      EXPECT_EQ(ErrorText(err), u"BrowseEverywhereGetII is not implemented in this version");
    }
    std::free(raw);
  }
}

// A record whose Size covers an entry's offset by one byte holds that entry.
TEST(EngineCallbacks, SizeJustPastOffsetHoldsEntry) {
  EngineCallbacks e{};
  // GetInitVar2 starts at offset 104, so 105 is just enough for it to count as present.
  // ProfileSetTool lies further on and must be reported as missing although its pointer is set,
  // which shows that Size decides before the pointer is looked at.
  e.Size = 105;
  e.GetInitVar2 = InitVar2;
  e.ProfileSetTool = Profile;
  EXPECT_EQ(std::u16string(KBT::CallGetInitVar2(&e, 1, u"RunMode")), u"Safe");
  EXPECT_THROW(KBT::CallProfileSetTool(&e, 1), KBT::Error);
}

}  // namespace
