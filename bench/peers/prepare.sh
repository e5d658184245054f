# Sourced by the comparison scripts with `root`, `build` and `work` set: installs what is missing and the
# peers, builds the project and compiles md4c's HTML renderer into "$work/md4c-render".
"$root/scripts/setup"
"$root/scripts/setup" "$root/bench/peers/debian-packages.txt"
"$root/scripts/build" "$build"
mkdir -p "$work"
cc -O2 "$root/bench/peers/md4c-render.c" $(pkg-config --cflags --libs md4c-html) -o "$work/md4c-render"
