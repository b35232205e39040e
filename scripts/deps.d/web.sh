# The WebAssembly package and its playground (sourced by scripts/deps.sh,
# which sets $purpose and defines need_pkg and install_missing).
#  ci, web:      Debian's emscripten, node and npm, and the package's dev
#                 dependencies (npm ci in web/: the TypeScript compiler that
#                 checks its declarations)
#  web:           also three.js and playwright-core (npm ci in demo/), which
#                 build, test and bench purposes otherwise get from kit.sh
#  format:        node, npm and the package's dev dependencies (prettier,
#                 which scripts/format.sh runs on the package's scripts)
case $purpose in
    format)
        command -v npm >/dev/null 2>&1 || need_pkg nodejs npm
        install_missing
        web_dir=$(cd "$here/../web" && pwd)
        if [ ! -f "$web_dir/node_modules/.package-lock.json" ] ||
            [ "$web_dir/package-lock.json" -nt "$web_dir/node_modules/.package-lock.json" ]; then
            echo "npm ci in $web_dir" >&2
            (cd "$web_dir" && npm ci --no-audit --no-fund --loglevel=error >&2)
        fi
        ;;
    ci | web)
        command -v em++ >/dev/null 2>&1 || need_pkg emscripten
        command -v npm >/dev/null 2>&1 || need_pkg nodejs npm
        install_missing
        for web_dir in "$here/../web" "$here/../demo"; do
            web_dir=$(cd "$web_dir" && pwd)
            [ "$purpose" = web ] || [ "$web_dir" = "$(cd "$here/../web" && pwd)" ] || continue
            if [ ! -f "$web_dir/node_modules/.package-lock.json" ] ||
                [ "$web_dir/package-lock.json" -nt "$web_dir/node_modules/.package-lock.json" ]; then
                echo "npm ci in $web_dir" >&2
                (cd "$web_dir" && npm ci --no-audit --no-fund --loglevel=error >&2)
            fi
        done
        ;;
esac
