// The shared library exports the blitter functions under their plain names.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Loads the built library at run time and looks up symbols by string, so a public function that
// lost its plain C name fails here even if linked callers still build.
TEST(SharedLibrary, ExportsTheBlitterFunctionsByName) {
    // RTLD_NOW resolves undefined functions at load time, so an unresolved one fails here.
    void* lib = dlopen(MOVRAPLW_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"MovraBlitOpen", "MovraBlitClose", "MovraBlitSetFlags", "MovraBlitSetPalette", "MovraBlitString",
          "MovraBlit", "MovraBlitTrans", "MovraBlitMask", "MovraBlitMerge", "MovraBlitClear", "MovraBufferToBuffer",
          "MovraBufferToBufferTrans", "MovraBufferToBufferMask", "MovraBufferToBufferMerge", "MovraUseMMX",
          "BuildColorTable555", "BuildColorTable565"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // Internals stay hidden.
    EXPECT_EQ(dlsym(lib, "_ZN5movra4blit16BuildBlendTable8EPhPKh"), nullptr);
    dlclose(lib);
}

}  // namespace
