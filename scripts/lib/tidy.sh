# clang-tidy over the programs' own code, as the test command's 'tidy' stage runs it.
# Source this file; it defines functions only.
#
#   tidy_product_code ROOT BUILD_DIR JOBS   # false when any file has a warning
#
# BUILD_DIR must be configured (compile_commands.json); the headers that the build
# generates (moc, uic) are made here first. The checks are in ROOT/.clang-tidy.

# The directories of the programs' code; tests, helper programs and the benchmark are not
# checked.
TIDY_PRODUCT_DIRS=(common protocol cupsclient service tool status)

# root build_dir what: the product's source files (what=files), NUL-separated, or the
# targets that generate the headers they include (what=autogen), one a line
tidy_product_list() {
  python3 - "$1" "$2/compile_commands.json" "$3" "${TIDY_PRODUCT_DIRS[@]}" <<'PY'
import json, os, re, sys
root, db, what, dirs = os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
prefixes = tuple(os.path.join(root, d) + os.sep for d in dirs)
files, autogen = set(), set()
for entry in json.load(open(db)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(prefixes):
        files.add(path)
        autogen.update(re.findall(r"/([A-Za-z0-9_.-]+_autogen)/include", entry.get("command", "")))
if what == "files":
    sys.stdout.write("".join(p + "\0" for p in sorted(files)))
else:
    sys.stdout.write("".join(t + "\n" for t in sorted(autogen)))
PY
}

tidy_product_code() {  # root build_dir jobs
  local root=$1 dir=$2 jobs=$3 autogen=()
  mapfile -t autogen < <(tidy_product_list "$root" "$dir" autogen)
  if [ ${#autogen[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "${autogen[@]}" >/dev/null || return 1
  fi
  local files
  files=$(tidy_product_list "$root" "$dir" files | tr -cd '\0' | wc -c)
  echo "clang-tidy over $files files of the programs' code"
  # One file per run, so that the jobs share the work evenly; any warning fails the run.
  tidy_product_list "$root" "$dir" files \
    | xargs -0 -r -n 1 -P "$jobs" clang-tidy -p "$dir" --quiet --warnings-as-errors='*' 2> >(grep -v ' warnings\? generated\.$' >&2)
}
