/* Loads a shared library with dlopen and looks up every function its
 * public header declares (the names given on the command line). */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: dlopen_check LIBRARY NAME...\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen_check: %s\n", dlerror());
        return 1;
    }
    int missing = 0;
    for (int i = 2; i < argc; ++i)
        if (dlsym(lib, argv[i]) == NULL) {
            fprintf(stderr, "dlopen_check: %s: no %s\n", argv[1], argv[i]);
            ++missing;
        }
    dlclose(lib);
    if (missing == 0) printf("%s: %d functions\n", argv[1], argc - 2);
    return missing ? 1 : 0;
}
