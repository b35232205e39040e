/* One exported function and nothing else: the sections of this shared
 * library are what the toolchain adds to any of them. */
#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int TorvikFootprintBaseline(int x) {
    return x + 1;
}
