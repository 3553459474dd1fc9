// The three exports must be reachable by name in a shared library built from the
// spatial library, as callers of the plug-in find them; the rest stays inside.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Library {
  // RTLD_NOW resolves every function symbol at once, so a missing one makes the load fail here and
  // not at a later call. RTLD_LOCAL keeps the library's symbols out of the lookups of others.
  explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle) dlclose(handle);
  }
  void* handle;
};

TEST(Exports, TheThreeConversionsAreVisibleAndWork) {
  Library lib(SPATIAL_EXPORT_PROBE);
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  using ToJson = const char* (*)(const void*, int);
  using FromJson = void (*)(const char*, void**, unsigned*);
  using IsJson = bool (*)(const char*);
  // dlsym gives untyped addresses, so the types above must match the exports by hand. The pointers
  // hold only as long as lib keeps the library loaded.
  auto to_json = reinterpret_cast<ToJson>(dlsym(lib.handle, "ConvertToGeoJSON"));
  auto from_json = reinterpret_cast<FromJson>(dlsym(lib.handle, "ConvertFromGeoJSON"));
  auto is_json = reinterpret_cast<IsJson>(dlsym(lib.handle, "TestIsGeoJSON"));
  ASSERT_NE(to_json, nullptr);
  ASSERT_NE(from_json, nullptr);
  ASSERT_NE(is_json, nullptr);

  const char* text = R"({"type":"Point","coordinates":[1,2]})";
  EXPECT_TRUE(is_json(text));
  void* blob = nullptr;
  unsigned length = 0;
  from_json(text, &blob, &length);
  ASSERT_NE(blob, nullptr);
  const char* back = to_json(blob, static_cast<int>(length));
  EXPECT_EQ(std::string(back), R"({ "type": "Point", "coordinates": [ 1.000000, 2.000000 ] })");
  // The blob and the text both belong to the caller and are released with free.
  std::free(blob);
  std::free(const_cast<char*>(back));
}

TEST(Exports, InternalFunctionsStayHidden) {
  Library lib(SPATIAL_EXPORT_PROBE);
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  // Mangled names carry the parameter types and must follow the signatures, because dlsym also
  // answers null for a name that does not exist.
  EXPECT_EQ(dlsym(lib.handle, "_ZN3KBT12ConvertToWKTENS_18DataMapObjectValueERNS_4TstrIcEE"),
            nullptr);
  EXPECT_EQ(dlsym(lib.handle, "_ZN3KBT10GroupRingsERKNS_12PolygonBaseTIdEE"), nullptr);
}

}  // namespace
