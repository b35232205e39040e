# Host kit and demo (sourced by scripts/deps.sh, which sets $purpose and
# defines need_pkg and install_missing).
#  build, test, ci: node and npm, and three.js for the demo's replay page
#                   (npm ci in demo/, from demo/package-lock.json)
#  test, ci:        a headless chromium for the browser check of that page;
#                   where none can be installed the check reports itself
#                   skipped
case $purpose in
    build | test | ci)
        command -v npm >/dev/null 2>&1 || need_pkg nodejs npm
        install_missing
        kit_demo=$(cd "$here/../demo" && pwd)
        if [ ! -f "$kit_demo/node_modules/.package-lock.json" ] ||
            [ "$kit_demo/package-lock.json" -nt "$kit_demo/node_modules/.package-lock.json" ]; then
            echo "npm ci in $kit_demo" >&2
            (cd "$kit_demo" && npm ci --no-audit --no-fund --loglevel=error >&2)
        fi
        case $purpose in
            test | ci)
                if ! command -v chromium >/dev/null 2>&1; then
                    kit_sudo=""
                    [ "$(id -u)" -eq 0 ] || kit_sudo=sudo
                    echo "installing: chromium" >&2
                    $kit_sudo apt-get update -qq || true
                    DEBIAN_FRONTEND=noninteractive $kit_sudo apt-get install -y -qq \
                        --no-install-recommends chromium >/dev/null ||
                        echo "warning: chromium could not be installed; the replay's browser check will be skipped" >&2
                fi
                ;;
        esac
        ;;
esac
