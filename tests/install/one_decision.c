/* Loads the decoder library, then the blitter library, and checks that the
 * functions both headers declare are one and the same: a program holds
 * one processor-feature decision and one set of colour tables. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: one_decision LIBMOVRA LIBMOVRAPLW\n");
        return 2;
    }
    void* movra = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    void* plw = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (movra == NULL || plw == NULL) {
        fprintf(stderr, "one_decision: %s\n", dlerror());
        return 1;
    }
    int status = 0;
    const char* shared[] = {"MovraUseMMX", "BuildColorTable555", "BuildColorTable565"};
    for (unsigned i = 0; i < sizeof shared / sizeof shared[0]; ++i) {
        void* a = dlsym(movra, shared[i]);
        void* b = dlsym(plw, shared[i]);
        if (a == NULL || a != b) {
            fprintf(stderr, "one_decision: %s differs between the libraries\n", shared[i]);
            status = 1;
        }
    }
    /* Forbidding SIMD code through either library is seen through the other. */
    unsigned (*useMovra)(unsigned) = (unsigned (*)(unsigned))dlsym(movra, "MovraUseMMX");
    unsigned (*usePlw)(unsigned) = (unsigned (*)(unsigned))dlsym(plw, "MovraUseMMX");
    if (useMovra != NULL && usePlw != NULL && (useMovra(0) != 0 || usePlw(2) != 0)) {
        fprintf(stderr, "one_decision: MovraUseMMX(0) was not seen by both libraries\n");
        status = 1;
    }
    if (status == 0) printf("one decision\n");
    return status;
}
