#!/usr/bin/env bash
# The per-user installer made by packaging/make-release, run in a throw-away home whose data
# folder has a space, a "$" and a backslash in its path (the desktop entry must quote them, and
# tar must not read the backslash as an escape).
#
#   installer_test.sh CASE SOURCE_DIR STUB_OLD STUB_NEW STUB_NEEDS_MISSING_LIBRARY
#
# The stubs are small programs carrying the version tag of the current and the next version
# (tests/packaging/CMakeLists.txt). Each CASE is one function below; it prints what failed and
# exits 1 when anything did, or 77 when it cannot run here.
set -uo pipefail

case_name=$1
source_dir=$2
stub_old=$3
stub_new=$4
stub_broken=$5

work=$(mktemp -d)
mounted=
finish() {
  [ -z "$mounted" ] || umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# What the installers and programs put in the temporary folder goes into this test's own folder
# too: a killed installer's leftovers are removed with it.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
export HOME=$work/home
export XDG_DATA_HOME="$HOME/veri \$klasor\\tam"
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
id=com.quillmarrow.game

failures=0
# skip REASON: this case cannot run here. Ends the script with the code CTest takes for a skip
# (SKIP_RETURN_CODE in tests/packaging/CMakeLists.txt), never as a pass.
skip() {
  echo "$case_name: skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# eventually COMMAND...: waits for COMMAND to succeed, for something that must happen, at most
# the tests' one bound for that (QM_TEST_PATIENCE_SECONDS, from tests/CMakeLists.txt).
eventually() {
  local until=$((SECONDS + ${QM_TEST_PATIENCE_SECONDS:-90}))
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.1
  done
}
# check DESCRIPTION COMMAND...: the command must succeed.
check() {
  local what=$1
  shift
  "$@" || fail "$what"
}
# check_eq DESCRIPTION ACTUAL EXPECTED
check_eq() {
  [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]"
}
# check_contains DESCRIPTION TEXT PART
check_contains() {
  [[ "$2" == *"$3"* ]] || fail "$1: [$2] does not contain [$3]"
}

minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null </dev/null || exit 1

# release PROGRAM NAME: the installer of PROGRAM, made into the site folder NAME; prints its path.
release() {
  local site=$work/$2
  python3 "$source_dir/packaging/make-release" --program "$1" --key "$work/key.sec" \
    --site "$site" --date 2026-12-01 --no-strip >/dev/null || return 1
  ls "$site"/kabuk/*.run
}

root() { echo "$XDG_DATA_HOME/quillmarrow"; }
current() { readlink "$(root)/guncel"; }
# What the installed program says when started through the link in use.
runs() { "$(root)/guncel/quillmarrow" "$@"; }

# The desktop entry, icons and metadata are in place and valid.
installed_valid() {
  local version=$1 entry=$XDG_DATA_HOME/applications/$id.desktop
  local meta=$XDG_DATA_HOME/metainfo/$id.metainfo.xml
  check "desktop entry valid" desktop-file-validate "$entry"
  check "desktop entry names the product" grep -qx "Name=Quillmarrow - Darid EDU" "$entry"
  check "desktop entry handles the links" grep -qx "MimeType=x-scheme-handler/quillmarrow;" "$entry"
  check "desktop entry carries the id key" grep -qx "X-Quillmarrow-Id=$id" "$entry"
  check "metainfo valid" appstreamcli validate --no-net "$meta" >/dev/null
  check "metainfo carries the release" grep -q "<release version=\"$version\" date=\"2026-12-01\"/>" "$meta"
  local size
  for size in 16 24 32 48 64 128 256; do
    local icon=$XDG_DATA_HOME/icons/hicolor/${size}x${size}/apps/$id.png
    check_eq "icon $size" "$(identify -format '%w %h %m' "$icon" 2>&1)" "$size $size PNG"
  done
  check "the 32 x 32 icon is the window icon's picture" \
    cmp -s "$XDG_DATA_HOME/icons/hicolor/32x32/apps/$id.png" "$source_dir/icons/32x32.png"
}

case_lifecycle() {
  local old new
  old=$(release "$stub_old" eski) && new=$(release "$stub_new" yeni) || { fail "release"; return; }
  local v_old v_new
  v_old=$("$stub_old") && v_new=$("$stub_new")
  # What a copy left before it was installed, and the game's data.
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/$id/oyun"
  printf '[Desktop Entry]\nType=Application\nName=Quillmarrow\nExec=/x %%u\nNoDisplay=true\n' \
    >"$XDG_DATA_HOME/applications/$id-handler.desktop"
  echo 1.0.0 >"$XDG_DATA_HOME/$id/oyun/.etkin"
  # The user's own associations, one of them shared with another program for the scheme.
  printf '[Default Applications]\ntext/html=tarayici.desktop\n[Added Associations]\nx-scheme-handler/quillmarrow=baska.desktop;%s.desktop;\n[Removed Associations]\nx-scheme-handler/quillmarrow=%s.desktop;\n' \
    "$id" "$id" >"$XDG_CONFIG_HOME/mimeapps.list"

  check "install" sh "$old" --passive --report "$work/rapor" >"$work/out" 2>&1
  check_eq "the link names the version's folder" "$(current)" "$v_old"
  check_eq "the program runs" "$(runs a)" "$v_old a"
  check_eq "report" "$(cat "$work/rapor")" "program=$(root)/guncel/quillmarrow
version=$v_old"
  check_contains "passive mode shows progress" "$(cat "$work/out")" "[100%]"
  installed_valid "$v_old"
  check "the program handles its links" \
    grep -qx "x-scheme-handler/quillmarrow=$id.desktop" "$XDG_CONFIG_HOME/mimeapps.list"
  check "the hidden link handler is gone" test ! -e "$XDG_DATA_HOME/applications/$id-handler.desktop"
  # The desktop starts the program from its entry with a link, through the Exec line.
  QM_STUB_LOG=$work/launched gio launch "$XDG_DATA_HOME/applications/$id.desktop" \
    "quillmarrow://davet/abc123" >/dev/null 2>&1
  eventually test -s "$work/launched"
  check_eq "launched from the entry" "$(cat "$work/launched" 2>/dev/null)" \
    "$v_old quillmarrow://davet/abc123"

  check "reinstall" sh "$old" --quiet
  check_eq "a reinstall gets a folder of its own" "$(current)" "$v_old.1"
  check "the folder it replaced stays" test -d "$(root)/$v_old"
  installed_valid "$v_old"

  check "update" sh "$new" --quiet
  check_eq "the link follows the update" "$(current)" "$v_new"
  check_eq "the new program runs" "$(runs)" "$v_new"
  check "the replaced version stays" test -d "$(root)/$v_old.1"
  check "older versions go" test ! -e "$(root)/$v_old"
  installed_valid "$v_new"

  local output
  if output=$(sh "$(root)/guncel/quillmarrow-kurulum" --quiet 2>&1); then
    fail "the installed copy installed"
  fi
  check_contains "the installed copy only uninstalls" "$output" "yalnizca kaldirabilir"
  check "uninstall" "$(root)/guncel/quillmarrow-kurulum" --uninstall --quiet
  check "program removed" test ! -e "$(root)"
  check "desktop entry removed" test ! -e "$XDG_DATA_HOME/applications/$id.desktop"
  check "metainfo removed" test ! -e "$XDG_DATA_HOME/metainfo/$id.metainfo.xml"
  check "icons and the folders made for them removed" test ! -e "$XDG_DATA_HOME/icons"
  check "the metadata folder removed" test ! -e "$XDG_DATA_HOME/metainfo"
  check_eq "only the program's link association is gone" "$(cat "$XDG_CONFIG_HOME/mimeapps.list")" \
    "[Default Applications]
text/html=tarayici.desktop
[Added Associations]
x-scheme-handler/quillmarrow=baska.desktop;
[Removed Associations]
x-scheme-handler/quillmarrow=$id.desktop;"
  check_eq "the game's data stays" "$(cat "$XDG_DATA_HOME/$id/oyun/.etkin")" "1.0.0"
}

# Installs the old version; afterwards nothing may have changed it.
install_old() {
  local old
  old=$(release "$stub_old" eski) || { fail "release"; return 1; }
  sh "$old" --quiet || { fail "install of the old version"; return 1; }
  v_old=$("$stub_old")
}
still_old() {
  check_eq "$1: the link stays" "$(current)" "$v_old"
  check_eq "$1: the old program runs" "$(runs)" "$v_old"
  check "$1: nothing unpacked is left" test -z "$(find "$(root)" -maxdepth 1 -name '.kuruluyor.*')"
  installed_valid "$v_old"
}

case_damaged_installer() {
  install_old || return
  local new size
  new=$(release "$stub_new" yeni) || { fail "release"; return; }
  size=$(stat -c %s "$new")
  # name | how the file is damaged | what the installer says
  local cases=(
    "short|head -c $((size - 100)) \"$new\"|eksik ya da bozuk"
    "flipped byte|python3 -c 'import sys; b=bytearray(open(sys.argv[1],\"rb\").read()); b[-500]^=1; sys.stdout.buffer.write(b)' \"$new\"|SHA-256 tutmadi"
  )
  local entry name damage expected output
  for entry in "${cases[@]}"; do
    IFS='|' read -r name damage expected <<<"$entry"
    eval "$damage" >"$work/bozuk.run"
    if output=$(sh "$work/bozuk.run" --passive 2>&1); then
      fail "$name: the damaged installer succeeded"
    fi
    check_contains "$name" "$output" "$expected"
    still_old "$name"
  done
}

case_missing_library() {
  install_old || return
  local broken output
  broken=$(release "$stub_broken" bozuk) || { fail "release"; return; }
  if output=$(sh "$broken" --passive 2>&1); then fail "a program that cannot start was installed"; fi
  check_contains "names the library" "$output" "eksik kitapliklar: libqm_missing_library.so"
  still_old "missing library"
}

# GStreamer's plugins are looked for where GStreamer looks: a missing one is named with its
# package, and the install goes on.
case_media_plugins() {
  local new v_new output
  new=$(release "$stub_new" yeni) || { fail "release"; return; }
  v_new=$("$stub_new")
  # This machine's own plugin folder, which scripts/install-deps filled: every name is found.
  local gst_library
  gst_library=$(ldd "$(command -v gst-launch-1.0)" | awk '$1 ~ /^libgstreamer-1\.0\.so/ { print $3 }')
  output=$(GST_PLUGIN_SYSTEM_PATH_1_0=${gst_library%/*}/gstreamer-1.0 sh "$new" --passive 2>&1) ||
    fail "install with every plugin: $output"
  [[ "$output" != *GStreamer* ]] || fail "a plugin of Debian's packages was called missing: $output"
  # A folder without the VP8/VP9 and libav plugins, another with the rest, and the older name
  # of the video converter.
  mkdir -p "$work/eklenti1" "$work/eklenti2"
  local plugin
  for plugin in playback typefindfunctions app audioconvert audioresample ogg opus vorbis; do
    : >"$work/eklenti1/libgst$plugin.so"
  done
  for plugin in videoconvert autodetect matroska isomp4 audioparsers mpg123 videoparsersbad \
    opengl; do
    : >"$work/eklenti2/libgst$plugin.so"
  done
  output=$(GST_PLUGIN_SYSTEM_PATH_1_0="$work/eklenti1:$work/eklenti2" sh "$new" --passive 2>&1) ||
    fail "install with plugins missing: $output"
  check_contains "names the plugins and their packages" "$output" \
    "eksik GStreamer eklentileri: vpx libav (Debian: sudo apt install gstreamer1.0-plugins-good gstreamer1.0-libav)"
  check_eq "installed all the same" "$(runs)" "$v_new"
}

case_killed_midway() {
  install_old || return
  local new
  new=$(release "$stub_new" yeni) || { fail "release"; return; }
  # A tar that unpacks and then hangs, so that the installer is killed with its files unpacked
  # but not switched over.
  mkdir -p "$work/bin"
  printf '#!/bin/sh\n/bin/tar "$@" && touch "%s/unpacked" && exec sleep 120\n' "$work" \
    >"$work/bin/tar"
  chmod +x "$work/bin/tar"
  PATH="$work/bin:$PATH" setsid sh "$new" --quiet &
  local pid=$!
  check "the installer got as far as unpacking" eventually test -e "$work/unpacked"
  kill -9 -- "-$pid"
  wait "$pid" 2>/dev/null
  check_eq "killed: the link stays" "$(current)" "$v_old"
  check_eq "killed: the old program runs" "$(runs)" "$v_old"
  check "killed: the unpacked files are there" \
    test -n "$(find "$(root)" -maxdepth 1 -name '.kuruluyor.*')"

  check "the next install" sh "$new" --quiet
  check_eq "the next install switches" "$(current)" "$("$stub_new")"
  check "the next install removes what the killed one left" \
    test -z "$(find "$(root)" -maxdepth 1 -name '.kuruluyor.*')"
}

case_full_disk() {
  [ "$(id -u)" -eq 0 ] || skip "needs root to mount a small tmpfs as a full disk"
  export XDG_DATA_HOME=$work/dolu
  mkdir -p "$XDG_DATA_HOME"
  mount -t tmpfs -o size=4m tmpfs "$XDG_DATA_HOME" || skip "cannot mount a tmpfs here"
  mounted=$XDG_DATA_HOME
  install_old || return
  # The next version with 6 MiB that do not compress: it cannot fit.
  cat "$stub_new" >"$work/buyuk-program"
  head -c $((6 * 1024 * 1024)) /dev/urandom >>"$work/buyuk-program"
  chmod +x "$work/buyuk-program"
  local big output
  big=$(release "$work/buyuk-program" buyuk) || { fail "release"; return; }
  if output=$(sh "$big" --passive 2>&1); then fail "the install onto a full disk succeeded"; fi
  check_contains "says why" "$output" "disk dolu olabilir"
  still_old "full disk"
}

"case_$case_name"
if ((failures)); then
  echo "$case_name: $failures failed" >&2
  exit 1
fi
echo "$case_name: passed"
