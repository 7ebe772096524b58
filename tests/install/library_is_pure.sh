#!/usr/bin/env bash
# The library makes no file-system, console or process call of its own: none of its archives
# refers to such a function. Those are the platform layer's and the programs'.
#   library_is_pure.sh ARCHIVE...
set -euo pipefail
forbidden='^(fopen|fopen64|freopen|fclose|fread|fwrite|fputs|fputc|fprintf|printf|vprintf|vfprintf|puts|putchar|fflush|fgets|fgetc|getc|ferror|fileno|open|open64|openat|creat|close|read|write|pread|pread64|pwrite|pwrite64|lseek|lseek64|stat|stat64|fstat|fstat64|lstat|lstat64|__xstat|__fxstat|__lxstat|__xstat64|__fxstat64|__lxstat64|statx|mkdir|rmdir|unlink|unlinkat|rename|renameat|link|linkat|symlink|remove|opendir|readdir|chdir|getcwd|signal|sigaction|getenv|setenv|system|popen|fork|execv|execve|execvp|isatty|tmpfile|mkstemp|iconv|iconv_open|setlocale|stdin|stdout|stderr|_ZNSt10filesystem.*|_ZNSt14basic_ifstream.*|_ZNSt14basic_ofstream.*|_ZNSt13basic_filebuf.*|_ZSt4cout|_ZSt4cerr|_ZSt4clog)(@.*)?$'
status=0
for archive in "$@"; do
  calls=$(nm -u "$archive" | awk '{ print $NF }' | grep -E "$forbidden" | sort -u || true)
  if [ -n "$calls" ]; then
    echo "$(basename "$archive") calls:" $calls
    status=1
  fi
done
exit $status
