#!/usr/bin/env bash
# Builds Quento for 64-bit Windows on Debian 12, with Debian's mingw-w64 and Debian's sources:
#   scripts/windows.sh [--deps-only] [--test] [BUILD_DIR]
# 1. the Windows libraries (Qt's base modules, SQLite, libsodium, curl) from Debian's
#    source packages, once, into a cache outside the tree: $QUENTO_WINDOWS_CACHE, by default
#    /var/cache/quento-windows, one folder per recipe and source versions, reused while they
#    match (a later run only checks it);
# 2. quento.exe, quento-cli.exe, quento-sim.exe and the core's unit tests into BUILD_DIR
#    (default build-windows);
# 3. the installer BUILD_DIR/quento-<version>-setup.exe (NSIS);
# 4. with --test, the Windows pass: the unit tests, quento-cli.exe against the Linux simulator
#    over TCP, UDP and a COM port, the desktop's first window and the installer, under Wine.
# --deps-only stops after step 1. Installs what it needs with apt-get, as scripts/deps.sh does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
deps_only=0
run_tests=0
build_dir=""
for arg in "$@"; do
  case "$arg" in
    --deps-only) deps_only=1 ;;
    --test) run_tests=1 ;;
    -*) echo "windows.sh: opción desconocida: $arg" >&2; exit 2 ;;
    *) build_dir=$arg ;;
  esac
done
build_dir=${build_dir:-$here/build-windows}
cache=${QUENTO_WINDOWS_CACHE:-/var/cache/quento-windows}
jobs=$(nproc)
triplet=x86_64-w64-mingw32
# Bump when the way a dependency is built changes: the cache is rebuilt from then on.
recipe=1

say() { printf '== %s\n' "$*"; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# --- what the build needs from Debian -------------------------------------------------------
# The host Qt (same 6.4.2) gives the cross build its tools (moc, rcc, uic); tcl makes SQLite's
# single-file source; wine64 and Xvfb run the result; nsis makes the installer.
packages="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  cmake ninja-build pkg-config dpkg-dev tcl make autoconf automake libtool
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  wine64 nsis xvfb xauth x11-utils imagemagick"
missing=()
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
updated=0
if ((${#missing[@]})); then
  say "Instalando: ${missing[*]}"
  $SUDO apt-get update -qq
  updated=1
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's source packages come from the same archive and suites as its binary ones.
src_list=/etc/apt/sources.list.d/quento-deb-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src ' /etc/apt/sources.list; then
  say "Añadiendo las fuentes de Debian ($src_list)"
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
    'Suites: bookworm bookworm-updates' 'Components: main' \
    'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' | $SUDO tee "$src_list" >/dev/null
  updated=0
fi
# The version apt-get source would fetch, from the local package lists.
source_version() {
  apt-get source --print-uris "$1" 2>/dev/null | sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p" | head -n1
}
if [ -z "$(source_version qt6-base)" ] && ((updated == 0)); then
  $SUDO apt-get update -qq
fi

declare -A version
for p in qt6-base sqlite3 libsodium curl; do
  version[$p]=$(source_version "$p")
  if [ -z "${version[$p]}" ]; then
    echo "windows.sh: apt no conoce el paquete fuente $p (¿falta la entrada deb-src?)" >&2
    exit 1
  fi
done
version[qt6-translations-l10n]=$(dpkg-query -W -f='${Version}' qt6-translations-l10n)
version[mingw]=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)

# --- the dependency cache ---------------------------------------------------------------------
# Each stage installs into a copy of the previous stage's prefix and is keyed by everything it
# was built from, so changing one recipe rebuilds only that stage and the ones after it. A stage
# is built in a temporary folder and renamed into place only when complete: a folder with the
# stage's name is always a finished one.
mkdir -p "$cache/src"
exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "Otro proceso está construyendo la caché $cache; esperando"
  flock 9
fi
# Nothing else builds now (the lock): any temporary folder is from an interrupted run.
rm -rf "$cache"/.tmp-*

fetch_source() { # PACKAGE VERSION → extracts into the current folder, prints the source folder
  local pkg=$1 ver=$2 dsc
  dsc="$cache/src/${pkg}_${ver#*:}.dsc"
  local have=1 f
  if [ -f "$dsc" ]; then
    for f in $(awk '/^Files:/{f=1;next} /^[^ ]/{f=0} f{print $3}' "$dsc"); do
      [ -s "$cache/src/$f" ] || have=0
    done
  else
    have=0
  fi
  if ((have == 0)); then
    (cd "$cache/src" && apt-get source --download-only "$pkg=$ver" >&2)
  fi
  dpkg-source --no-check -x "$dsc" "src-$pkg" >&2
  echo "$PWD/src-$pkg"
}

prev_dir=""
prev_key="recipe=$recipe mingw=${version[mingw]}"
stage() { # NAME KEY-TEXT BUILD-FUNCTION
  local name=$1 text=$2 fn=$3 key dir tmp
  key=$(printf '%s\n%s %s\n' "$prev_key" "$name" "$text" | sha256sum | cut -c1-16)
  dir="$cache/$name-$key"
  if [ -f "$dir/complete" ]; then
    say "Caché: $name ($text) en $dir"
  else
    say "Construyendo $name ($text) para Windows en $dir"
    local started=$SECONDS
    tmp=$(mktemp -d "$cache/.tmp-$name-XXXXXX")
    chmod 755 "$tmp" # readable by every user who builds, as the rest of the cache
    if [ -n "$prev_dir" ]; then cp -a "$prev_dir/prefix" "$tmp/prefix"; else mkdir -p "$tmp/prefix"; fi
    mkdir "$tmp/work"
    (cd "$tmp/work" && "$fn" "$tmp/prefix")
    rm -rf "$tmp/work"
    printf '%s\n%s %s\n' "$prev_key" "$name" "$text" >"$tmp/complete"
    mv -T "$tmp" "$dir"
    say "$name: $((SECONDS - started)) s"
    # Older builds of a stage stay: a run started before may still be using them.
  fi
  prev_dir=$dir
  prev_key="$prev_key
$name $text"
}

build_sqlite() {
  local prefix=$1 src
  src=$(fetch_source sqlite3 "${version[sqlite3]}")
  # The single-file source is generated on this machine (tclsh), then compiled for Windows as a
  # DLL shared by Qt's driver and Quento, which talk to the same connection handle. The options
  # are Debian's own (debian/rules), so both systems run the same SQLite.
  (cd "$src" && ./configure -q >/dev/null && make -s sqlite3.c >/dev/null)
  local flags="-O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
    -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
    -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION
    -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1
    -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25
    -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB
    -DSQLITE_MAX_VARIABLE_NUMBER=250000"
  mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include"
  # shellcheck disable=SC2086
  $triplet-gcc-posix $flags -shared -o "$prefix/bin/sqlite3.dll" "$src/sqlite3.c" \
    -Wl,--out-implib,"$prefix/lib/libsqlite3.dll.a"
  cp "$src/sqlite3.h" "$src/src/sqlite3ext.h" "$prefix/include/" 2>/dev/null || cp "$src/sqlite3.h" "$prefix/include/"
}

build_sodium() {
  local prefix=$1 src
  src=$(fetch_source libsodium "${version[libsodium]}")
  # The release tarball is the tagged tree: the configure script is generated here.
  (cd "$src" && autoreconf -fi >/dev/null 2>&1 && ./configure -q --host=$triplet --prefix="$prefix" --disable-static \
     CC=$triplet-gcc-posix >/dev/null && make -s -j"$jobs" >/dev/null && make -s install >/dev/null)
  rm -f "$prefix"/lib/*.la
  # The cache folder is renamed when complete: the .pc file finds the prefix from where it lies.
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$prefix/lib/pkgconfig/libsodium.pc"
}

build_qtbase() {
  local prefix=$1 src
  src=$(fetch_source qt6-base "${version[qt6-base]}")
  # Debian's Qt (the same 6.4.2) gives the tools. Debian's source leaves out the tablet header
  # the Windows platform plugin includes, hence no tablet events; 6.4.2's Windows platform
  # plugin does not compile without OpenGL, so it stays on (loaded at run time).
  cmake -S "$src" -B build -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DQUENTO_WINDOWS_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_tabletevent=OFF \
    -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
    -DSQLite3_INCLUDE_DIR="$prefix/include" -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.dll.a" \
    -DFEATURE_sql_psql=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_ibase=OFF \
    -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF >configure.log 2>&1 || { tail -40 configure.log >&2; return 1; }
  cmake --build build --parallel "$jobs"
  cmake --install build >/dev/null
}

# The delivery's HTTP client, on Windows's own TLS (Schannel): no OpenSSL to ship.
build_curl() {
  local prefix=$1 src
  src=$(fetch_source curl "${version[curl]}")
  cmake -S "$src" -B build -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DQUENTO_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    >configure.log 2>&1 || { tail -40 configure.log >&2; return 1; }
  cmake --build build --parallel "$jobs"
  cmake --install build >/dev/null
  rm -f "$prefix"/lib/*.la
  [ -f "$prefix/lib/pkgconfig/libcurl.pc" ] && sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$prefix/lib/pkgconfig/libcurl.pc"
  return 0
}

# Qt's Spanish catalogues are compiled data, the same bytes on every system: taken from
# Debian's own build of them (qt6-translations-l10n, architecture "all").
build_translations() {
  local prefix=$1
  mkdir -p "$prefix/translations"
  cp /usr/share/qt6/translations/qt_es.qm /usr/share/qt6/translations/qtbase_es.qm \
     "$prefix/translations/"
}

started=$SECONDS
stage sqlite "sqlite3=${version[sqlite3]}" build_sqlite
stage qtbase "qt6-base=${version[qt6-base]}" build_qtbase
stage sodium "libsodium=${version[libsodium]}" build_sodium
stage curl "curl=${version[curl]}" build_curl
stage translations "qt6-translations-l10n=${version[qt6-translations-l10n]}" build_translations
deps=$prev_dir/prefix
exec 9>&-
say "Dependencias de Windows: $deps ($((SECONDS - started)) s)"
((deps_only)) && exit 0

# --- Quento for Windows -----------------------------------------------------------------------
# The benches and the hardening flags are the Linux build's; the tests built are the core's
# unit tests (the others drive Linux processes, displays and scripts).
say "Compilando Quento para Windows en $build_dir"
started=$SECONDS
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
mkdir -p "$build_dir"
cmake -S "$here" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DQUENTO_WINDOWS_PREFIX="$deps" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUENTO_HARDEN=OFF -DQUENTO_BENCH=OFF \
  -DQUENTO_SKIP_TESTS="ui;tools;apps;packaging;scripts" -DQUENTO_TEST_SWITCHES=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 "${launcher[@]}" >"$build_dir/configure.log" 2>&1 ||
  { tail -30 "$build_dir/configure.log" >&2; exit 1; }
cmake --build "$build_dir" --parallel "$jobs"
say "Quento para Windows: $((SECONDS - started)) s"

# --- what the installer carries -----------------------------------------------------------------
# The programs, every DLL they load (followed through their import tables, so nothing is
# missing and nothing extra rides along), Qt's plugins, the Spanish catalogues and the help.
version=$(sed -n 's/^project(Quento VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
stage_dir="$build_dir/installer/Quento"
rm -rf "$build_dir/installer"
mkdir -p "$stage_dir"
cp "$build_dir/apps/quento/quento.exe" "$build_dir/apps/quento-cli/quento-cli.exe" \
   "$build_dir/tools/quento-sim/quento-sim.exe" "$stage_dir/"
plugins=(platforms/qwindows.dll sqldrivers/qsqlite.dll styles/qwindowsvistastyle.dll
         tls/qschannelbackend.dll imageformats/qico.dll imageformats/qjpeg.dll imageformats/qgif.dll)
for p in "${plugins[@]}"; do
  if [ -f "$deps/plugins/$p" ]; then
    mkdir -p "$stage_dir/$(dirname "$p")"
    cp "$deps/plugins/$p" "$stage_dir/$p"
  elif [ "$p" = platforms/qwindows.dll ] || [ "$p" = sqldrivers/qsqlite.dll ]; then
    echo "windows.sh: falta el complemento de Qt $p" >&2
    exit 1
  fi
done
dll_dirs=("$deps/bin" /usr/lib/gcc/$triplet/12-posix "/usr/$triplet/lib")
add_imports() { # PE-FILE: copies the DLLs it imports that are not Windows's own, and theirs
  local dll dir
  for dll in $($triplet-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'); do
    [ -f "$stage_dir/$dll" ] && continue
    for dir in "${dll_dirs[@]}"; do
      if [ -f "$dir/$dll" ]; then
        cp "$dir/$dll" "$stage_dir/$dll"
        add_imports "$stage_dir/$dll"
        break
      fi
    done
  done
}
while IFS= read -r pe; do add_imports "$pe"; done < <(find "$stage_dir" -name '*.exe' -o -name '*.dll')
mkdir -p "$stage_dir/translations" "$stage_dir/help"
cp "$deps"/translations/*.qm "$stage_dir/translations/"
cp -r "$here"/help/. "$stage_dir/help/"
convert "$here"/packaging/icons/hicolor/{16x16,32x32,48x48,256x256}/quento.png "$stage_dir/quento.ico"
cp "$here/README.md" "$stage_dir/LEEME.md"
# The uninstaller removes exactly the files installed.
(
  cd "$stage_dir"
  echo '!macro QUENTO_INSTALL_FILES'
  find . -mindepth 1 -type d | sort | sed 's|^\./||; s|/|\\|g; s|.*|  CreateDirectory "$INSTDIR\\&"|'
  find . -type f | sort | while IFS= read -r f; do
    f=${f#./}
    printf '  SetOutPath "$INSTDIR%s"\n  File "%s"\n' "$( [ "$(dirname "$f")" = . ] || printf '\\%s' "$(dirname "$f" | tr / '\\')")" "$stage_dir/$f"
  done
  echo '  SetOutPath "$INSTDIR"'
  echo '!macroend'
  echo '!macro QUENTO_REMOVE_FILES'
  find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
  find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
  echo '!macroend'
) >"$build_dir/installer/files.nsh"
setup="$build_dir/quento-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage_dir" -DOUTFILE="$setup" "$here/packaging/windows/quento.nsi"
say "Instalador: $setup ($(du -h "$setup" | cut -f1))"

if ((run_tests)); then
  bash "$here/tests/windows/run.sh" "$build_dir" "$setup"
fi
