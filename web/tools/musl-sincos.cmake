# Copies the sine and cosine of emscripten's C runtime (musl's, from the
# emscripten package's sources) into a native build, renaming musl's internal
# helpers (__sin, __cos, ...) that glibc's <math.h> declares differently.
#   cmake -DMUSL=<musl folder> -DOUT=<folder> -P musl-sincos.cmake
# A native program linked with these gets wasm's sin, cos and sincos, so its
# scene hashes show whether anything but the C runtime differs.
set(_files src/math/sin.c src/math/cos.c src/math/sincos.c src/math/__sin.c src/math/__cos.c
           src/math/__rem_pio2.c src/math/__rem_pio2_large.c src/internal/libm.h
           arch/generic/fp_arch.h)
file(MAKE_DIRECTORY ${OUT})
foreach(f IN LISTS _files)
  file(READ ${MUSL}/${f} text)
  foreach(pass 1 2)
    string(REGEX REPLACE "([^A-Za-z0-9_])__(sin|cos|tan|rem_pio2_large|rem_pio2|sinl|cosl|tanl|rem_pio2l)([^A-Za-z0-9_])"
           "\\1musl_\\2\\3" text "${text}")
  endforeach()
  get_filename_component(name ${f} NAME)
  file(WRITE ${OUT}/${name}.tmp "${text}")
  file(COPY_FILE ${OUT}/${name}.tmp ${OUT}/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}/${name}.tmp)
endforeach()
