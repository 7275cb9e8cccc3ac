#!/bin/sh
# SPDX-License-Identifier: MIT
# Keeps the subsystems apart, judged by what the compiler really read: the
# dependency files it wrote for each library object. Core, audio, hardware
# decoding, diagnostics and the overlay store never see the EGL and GLES
# headers nor the renderer's platform-typed records (the overlay's blend pass
# is the renderer's, in video/); video never sees PipeWire's headers.
# Arguments: the library's object directory, the source directory.
set -eu
objdir=$1
srcdir=$2
status=0
checked=0

# Prints the paths that a dependency file lists, one a line.
deps() {
  sed -e 's/\\$//' -e 's/^[^:]*: *//' "$1" | tr ' ' '\n' | sed '/^$/d'
}

for d in $(find "$objdir" -name '*.o.d' | sort); do
  rel=${d#"$objdir"/}
  sub=${rel%%/*}
  case "$sub" in
    core|audio|hwdec|diag|overlay)
      banned="/EGL/ /GLES2/ /GLES3/ /KHR/ $srcdir/video/gl_state.h $srcdir/video/gl_entry.h $srcdir/video/zc_state.h" ;;
    video)
      banned="/pipewire/ /spa/ $srcdir/audio/pw_table.h" ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  for p in $(deps "$d"); do
    for b in $banned; do
      case "$p" in
        *"$b"*) echo "${rel%.d} depends on $p"; status=1 ;;
      esac
    done
  done
done

if [ "$checked" -eq 0 ]; then
  echo "no dependency files under $objdir: build the library first"
  exit 1
fi
[ $status -eq 0 ] && echo "include layers ok: $checked objects"
exit $status
