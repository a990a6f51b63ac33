#!/bin/sh
# Per-user installer of Quillmarrow - Darid EDU, made by packaging/make-release: this script
# followed by a gzip-compressed tar archive of the program, its desktop entry, icons and
# AppStream metadata. It needs no root: everything goes under the user's data folder
# ($XDG_DATA_HOME, else ~/.local/share).
#
#   sh quillmarrow-VERSION-linux-x86_64.run [--passive | --quiet] [--report FILE]
#   sh quillmarrow-VERSION-linux-x86_64.run --uninstall [--passive | --quiet]
#
#   (no option)   asks before it changes anything when run on a terminal, shows progress
#   --passive     shows progress, asks nothing (the program's own updates use this)
#   --quiet       shows nothing but errors, asks nothing
#   --report FILE after a successful install, writes "program=PATH" and "version=VERSION"
#   --uninstall   removes what the installer put there; the game's data stays
#
# The program lives in DATA/quillmarrow/VERSION/, and DATA/quillmarrow/guncel is a link to
# the version in use. A new version is unpacked and checked beside the old one, then the link
# is replaced in one rename: an install that fails or is stopped half-way leaves the working
# version as it was. The version before the new one is kept (it may still be running) and
# older ones are removed. The installed copy of this script (quillmarrow-kurulum, without the
# archive) can only uninstall.

set -u
umask 022

QM_VERSION='@VERSION@'
QM_PAYLOAD_SHA256='@PAYLOAD_SHA256@'
QM_PAYLOAD_SIZE=@PAYLOAD_SIZE@
QM_HEADER_SIZE=@HEADER_SIZE@
QM_ID=com.quillmarrow.game
QM_NAME='Quillmarrow - Darid EDU'
QM_SCHEME=quillmarrow
QM_ICON_SIZES='16 24 32 48 64 128 256'

mode=ask
action=install
report=
while [ $# -gt 0 ]; do
  case $1 in
    --passive) mode=passive ;;
    --quiet) mode=quiet ;;
    --uninstall) action=uninstall ;;
    --report)
      [ $# -ge 2 ] || { echo "kurulum: --report bir dosya adi ister" >&2; exit 2; }
      report=$2
      shift
      ;;
    --help | -h)
      sed -n '2,/^$/s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    --version) echo "$QM_VERSION"; exit 0 ;;
    *) echo "kurulum: bilinmeyen secenek: $1 (--help)" >&2; exit 2 ;;
  esac
  shift
done

say() { [ "$mode" = quiet ] || printf '%s\n' "$*"; }
progress() { [ "$mode" = quiet ] || printf '[%3d%%] %s\n' "$1" "$2"; }
fail() {
  printf 'kurulum basarisiz: %s\n' "$*" >&2
  exit 1
}
# Desktop tools only refresh caches: a missing or hanging one changes nothing that matters.
best_effort() {
  command -v "$1" >/dev/null 2>&1 || return 0
  if command -v timeout >/dev/null 2>&1; then
    timeout 30 "$@" >/dev/null 2>&1 || true
  else
    "$@" >/dev/null 2>&1 || true
  fi
}

[ -n "${HOME:-}" ] || fail "HOME tanimli degil"
case ${XDG_DATA_HOME:-} in
  /*) data=$XDG_DATA_HOME ;;
  *) data=$HOME/.local/share ;;
esac
case ${XDG_CONFIG_HOME:-} in
  /*) config=$XDG_CONFIG_HOME ;;
  *) config=$HOME/.config ;;
esac
root=$data/quillmarrow
apps=$data/applications
icons=$data/icons/hicolor
metainfo=$data/metainfo
program=$root/guncel/quillmarrow

case $root in
  *[[:cntrl:]]*) fail "kurulum klasorunun adinda denetim karakteri var: $root" ;;
esac

confirm() {
  [ "$mode" = ask ] && [ -t 0 ] || return 0
  printf '%s [E/h] ' "$1"
  read -r answer || answer=h
  case $answer in
    '' | e | E | evet | y | Y | yes) ;;
    *) say "Vazgecildi."; exit 1 ;;
  esac
}

# One installer at a time: a second one waits a minute for the first, then gives up.
lock() {
  mkdir -p -- "$root" || fail "$root olusturulamadi"
  exec 9>"$root/.kilit" || fail "$root/.kilit acilamadi"
  if command -v flock >/dev/null 2>&1; then
    flock -w 60 9 || fail "baska bir kurulum suruyor ($root/.kilit)"
  fi
}

# Writes stdin to FILE through a temporary name, so that readers see the old or the new file.
write_file() {
  mkdir -p -- "$(dirname -- "$1")" || return 1
  cat >"$1.yeni.$$" && mv -f -- "$1.yeni.$$" "$1" || { rm -f -- "$1.yeni.$$"; return 1; }
}

# The Exec value of a desktop entry for a path: quoted, with the characters that a quoted
# argument and then a string value escape, and "%" doubled (a field code otherwise).
desktop_exec() {
  printf '"%s" %%u' "$(printf '%s' "$1" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')"
}
desktop_string() { printf '%s' "$1" | sed -e 's/\\/\\\\/g'; }

# Takes this program's entry out of the link-scheme association in a mimeapps.list (where the
# install's xdg-mime call put it); another program's entry for the scheme, and the user's
# "Removed Associations", stay. A file that does not name the program is not rewritten.
forget_scheme_handler() {
  list=$1
  [ -L "$list" ] && list=$(readlink -f -- "$list")
  [ -f "$list" ] && grep -q "^x-scheme-handler/$QM_SCHEME=.*$QM_ID\.desktop" "$list" || return 0
  awk -v key="x-scheme-handler/$QM_SCHEME" -v id="$QM_ID.desktop" '
    /^[[:space:]]*\[/ { group = $0 }
    group != "[Removed Associations]" && index($0, key "=") == 1 {
      n = split(substr($0, length(key) + 2), ids, ";")
      kept = ""
      for (i = 1; i <= n; i++) if (ids[i] != "" && ids[i] != id) kept = kept ids[i] ";"
      if (kept != "") print key "=" kept
      next
    }
    { print }
  ' "$list" >"$list.yeni.$$" && mv -f -- "$list.yeni.$$" "$list" || rm -f -- "$list.yeni.$$"
}

uninstall() {
  confirm "$QM_NAME $root altindan kaldirilsin mi?"
  lock
  entry=$apps/$QM_ID.desktop
  if [ -f "$entry" ] && grep -qx "X-Quillmarrow-Id=$QM_ID" "$entry"; then
    rm -f -- "$entry"
  fi
  # The program's own hidden link handler, written by a copy that ran before it was installed.
  rm -f -- "$apps/$QM_ID-handler.desktop"
  for size in $QM_ICON_SIZES; do
    rm -f -- "$icons/${size}x${size}/apps/$QM_ID.png"
    # The folders the install made for the icons go when nothing else is in them.
    rmdir -- "$icons/${size}x${size}/apps" "$icons/${size}x${size}" 2>/dev/null
  done
  rmdir -- "$icons" "$data/icons" 2>/dev/null
  rm -f -- "$metainfo/$QM_ID.metainfo.xml"
  rmdir -- "$metainfo" 2>/dev/null
  forget_scheme_handler "$config/mimeapps.list"
  forget_scheme_handler "$apps/mimeapps.list"
  case $root in
    /*/quillmarrow) rm -rf -- "$root" || fail "$root silinemedi" ;;
    *) fail "beklenmeyen kurulum klasoru: $root" ;;
  esac
  best_effort update-desktop-database -q "$apps"
  [ -d "$icons" ] && touch -- "$icons" 2>/dev/null
  say "$QM_NAME kaldirildi. Oyun verileri $data/$QM_ID icinde duruyor; istenirse elle silinebilir."
}

# The game's audio and video play through GStreamer, whose plugins the program does not link:
# ldd cannot see them. Each is looked for where GStreamer looks (GST_PLUGIN_SYSTEM_PATH_1_0, else
# the "gstreamer-1.0" folder beside its library). A missing one does not stop the install (the
# game runs, without those formats): it is named with the Debian package that brings it.
# "plugin[|alternative] package" per line.
QM_MEDIA_PLUGINS='playback gstreamer1.0-plugins-base
typefindfunctions gstreamer1.0-plugins-base
app gstreamer1.0-plugins-base
audioconvert gstreamer1.0-plugins-base
audioresample gstreamer1.0-plugins-base
videoconvertscale|videoconvert gstreamer1.0-plugins-base
ogg gstreamer1.0-plugins-base
opus gstreamer1.0-plugins-base
vorbis gstreamer1.0-plugins-base
autodetect gstreamer1.0-plugins-good
matroska gstreamer1.0-plugins-good
vpx gstreamer1.0-plugins-good
isomp4 gstreamer1.0-plugins-good
audioparsers gstreamer1.0-plugins-good
mpg123 gstreamer1.0-plugins-good
videoparsersbad gstreamer1.0-plugins-bad
libav gstreamer1.0-libav
opengl gstreamer1.0-gl'

check_media_plugins() {
  if [ -n "${GST_PLUGIN_SYSTEM_PATH_1_0:-}" ]; then
    plugin_dirs=$GST_PLUGIN_SYSTEM_PATH_1_0
  else
    gst_library=$(ldd "$1" 2>/dev/null | awk '$1 ~ /^libgstreamer-1\.0\.so/ { print $3; exit }')
    [ -n "$gst_library" ] || return 0
    plugin_dirs=${gst_library%/*}/gstreamer-1.0
  fi
  missing_plugins=
  missing_packages=
  while read -r plugins package; do
    found=
    old_ifs=$IFS
    IFS='|'
    for plugin in $plugins; do
      IFS=:
      for dir in $plugin_dirs; do
        [ -f "$dir/libgst$plugin.so" ] && found=1
      done
      IFS='|'
    done
    IFS=$old_ifs
    [ -n "$found" ] && continue
    missing_plugins="$missing_plugins ${plugins%%|*}"
    case " $missing_packages " in
      *" $package "*) ;;
      *) missing_packages="$missing_packages $package" ;;
    esac
  done <<EOF_PLUGINS
$QM_MEDIA_PLUGINS
EOF_PLUGINS
  [ -z "$missing_plugins" ] ||
    printf 'uyari: ses ve video icin eksik GStreamer eklentileri:%s (Debian: sudo apt install%s)\n' \
      "$missing_plugins" "$missing_packages" >&2
}

stage=
cleanup() { [ -z "$stage" ] || rm -rf -- "$stage"; }

install() {
  [ "$QM_PAYLOAD_SIZE" -gt 0 ] || fail "bu kopya yalnizca kaldirabilir (--uninstall)"
  size=$(wc -c <"$0") || fail "$0 okunamadi"
  [ "$size" -eq $((QM_HEADER_SIZE + QM_PAYLOAD_SIZE)) ] ||
    fail "kurulum dosyasi eksik ya da bozuk ($size bayt, beklenen $((QM_HEADER_SIZE + QM_PAYLOAD_SIZE)))"
  sum=$(tail -c +$((QM_HEADER_SIZE + 1)) -- "$0" | sha256sum) || fail "kurulum dosyasi okunamadi"
  [ "${sum%% *}" = "$QM_PAYLOAD_SHA256" ] || fail "kurulum dosyasi bozuk (SHA-256 tutmadi)"
  progress 10 "kurulum dosyasi dogrulandi ($QM_NAME $QM_VERSION)"

  confirm "$QM_NAME $QM_VERSION $root altina kurulsun mu?"
  lock
  trap cleanup EXIT
  trap 'exit 1' HUP INT TERM
  stage=$(mktemp -d -- "$root/.kuruluyor.XXXXXX") || fail "$root icine yazilamiyor"
  # --no-unquote before -C: GNU tar would otherwise read a backslash in the folder's name as
  # the start of an escape. Its first complaint says why it failed; a full disk only when
  # that is what it says (a write cut short, or no room).
  if ! tar_error=$(tail -c +$((QM_HEADER_SIZE + 1)) -- "$0" |
    tar --no-unquote -xzf - -C "$stage" --no-same-owner 2>&1 >/dev/null); then
    why=$(printf '%s\n' "$tar_error" | head -n 1)
    case $tar_error in
      *"Wrote only"* | *"No space left"* | *"quota exceeded"*) why="$why (disk dolu olabilir)" ;;
    esac
    fail "dosyalar acilamadi: $why"
  fi
  [ -x "$stage/quillmarrow" ] || fail "arsivde program yok"
  progress 40 "dosyalar acildi"

  if command -v ldd >/dev/null 2>&1; then
    missing=$(ldd "$stage/quillmarrow" 2>/dev/null | awk '/not found/ { printf " %s", $1 }')
    [ -z "$missing" ] || fail "sistemde eksik kitapliklar:$missing"
    check_media_plugins "$stage/quillmarrow"
  fi
  printf '%s\n' "$QM_VERSION" >"$stage/.quillmarrow-surum" || fail "dosyalar yazilamadi"
  find "$stage" -type f -exec sync -- {} + 2>/dev/null && sync -- "$stage" 2>/dev/null ||
    fail "dosyalar diske yazilamadi"
  progress 55 "program denetlendi"

  # The version's folder; a reinstall of the same version gets a name of its own, so that the
  # folder in use is never replaced under the link.
  name=$QM_VERSION
  n=1
  while [ -e "$root/$name" ] || [ -L "$root/$name" ]; do
    name=$QM_VERSION.$n
    n=$((n + 1))
  done
  previous=$(readlink -- "$root/guncel" 2>/dev/null) || previous=
  mv -T -- "$stage" "$root/$name" || fail "$root/$name olusturulamadi"
  stage=
  rm -f -- "$root/.guncel.yeni"
  ln -s -- "$name" "$root/.guncel.yeni" && mv -T -- "$root/.guncel.yeni" "$root/guncel" ||
    fail "surum etkinlestirilemedi"
  sync -- "$root" 2>/dev/null
  progress 75 "surum $QM_VERSION etkinlestirildi"

  case $program in
    *[[:cntrl:]]*) fail "program yolunda denetim karakteri var" ;;
  esac
  share=$root/guncel/share
  exec_line=$(desktop_exec "$program")
  try_exec=$(desktop_string "$program")
  entry=$(sed -e "s|@EXEC@|$(printf '%s' "$exec_line" | sed -e 's/[\\|&]/\\&/g')|" \
    -e "s|@TRYEXEC@|$(printf '%s' "$try_exec" | sed -e 's/[\\|&]/\\&/g')|" \
    "$share/applications/$QM_ID.desktop.in") && [ -n "$entry" ] ||
    fail "masaustu girdisi olusturulamadi"
  printf '%s\n' "$entry" | write_file "$apps/$QM_ID.desktop" || fail "masaustu girdisi yazilamadi"
  for size in $QM_ICON_SIZES; do
    write_file "$icons/${size}x${size}/apps/$QM_ID.png" \
      <"$share/icons/hicolor/${size}x${size}/apps/$QM_ID.png" || fail "simge yazilamadi"
  done
  write_file "$metainfo/$QM_ID.metainfo.xml" <"$share/metainfo/$QM_ID.metainfo.xml" ||
    fail "AppStream bilgisi yazilamadi"
  # The installed entry handles the program's links; the hidden one a copy wrote before it was
  # installed would only compete with it.
  rm -f -- "$apps/$QM_ID-handler.desktop"
  best_effort update-desktop-database -q "$apps"
  best_effort xdg-mime default "$QM_ID.desktop" "x-scheme-handler/$QM_SCHEME"
  touch -- "$icons" 2>/dev/null
  progress 90 "masaustu girdisi, simgeler ve AppStream bilgisi yazildi"

  # Older versions go; the one just replaced stays, as it may still be running.
  for dir in "$root"/*; do
    [ -d "$dir" ] && [ ! -L "$dir" ] && [ -f "$dir/.quillmarrow-surum" ] || continue
    base=${dir##*/}
    [ "$base" = "$name" ] || [ "$base" = "$previous" ] || rm -rf -- "$dir"
  done
  # Unpacked by an installer that was stopped: nobody else holds the lock.
  rm -rf -- "$root"/.kuruluyor.*

  if [ -n "$report" ]; then
    printf 'program=%s\nversion=%s\n' "$program" "$QM_VERSION" | write_file "$report" ||
      fail "$report yazilamadi"
  fi
  progress 100 "$QM_NAME $QM_VERSION kuruldu"
  say "Baslatmak icin uygulama menusunden \"$QM_NAME\" ya da: $program"
  say "Kaldirmak icin: $root/guncel/quillmarrow-kurulum --uninstall"
}

case $action in
  install) install ;;
  uninstall) uninstall ;;
esac
# The archive follows: the shell must never read on into it.
exit 0
