#!/usr/bin/env bash
# Puts Boost.Context's context-switch routines, as assembly sources, into build-deps/boost-asm
# for the builds with no Boost library of their target system to link: the macOS cross build
# (Mach-O, x86_64 and arm64) and the arm64 Linux one (ELF). They come from Debian's source
# package of the Boost whose headers are installed, so headers and routines always match. Every
# cross build's routines are taken from the one download, which is made only when one is
# missing.
#
#   tools/boost-asm.sh
#
# The source package is fetched with apt options pointing at a sources list and state of a
# scratch folder of its own, so the machine's apt sources and package lists are left as they
# were.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
asm_dir=$repo/build-deps/boost-asm
asm_files=()
for kind in jump make ontop; do
  asm_files+=("${kind}_x86_64_sysv_macho_gas.S" "${kind}_arm64_aapcs_macho_gas.S"
    "${kind}_arm64_aapcs_elf_gas.S")
done
have_asm() {
  local f
  for f in "${asm_files[@]}"; do [[ -s $asm_dir/$f ]] || return 1; done
}
have_asm && exit 0

mkdir -p "$asm_dir"
scratch=$asm_dir/.fetch
rm -rf "$scratch"
trap 'rm -rf "$scratch"' EXIT
# The source package of the installed headers, at the same version.
source_package=$(dpkg-query -W -f '${Depends}' libboost-context-dev | grep -o 'libboost-context[0-9.]*-dev' | head -1)
source_name=$(dpkg-query -W -f '${source:Package}' "$source_package")
source_version=$(dpkg-query -W -f '${source:Version}' "$source_package")
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# The mirror the machine already uses for its release's main component.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
  awk -v r="$codename" '$2 == r && $3 == "main" { print $1; exit }')
if [[ -z $mirror ]]; then
  echo "boost-asm: no apt mirror for $codename main found; run apt-get update first" >&2
  exit 1
fi
echo "boost-asm: fetching Boost.Context's assembly from $source_name $source_version"
apt_dir=$scratch/apt
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$scratch/source"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $codename main" \
  >"$apt_dir/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" -qq update
(cd "$scratch/source" && apt-get "${apt_options[@]}" -qq source --download-only \
  "$source_name=$source_version" >/dev/null)
upstream_version=${source_version#*:}
upstream_version=${upstream_version%-*}
tarball=$scratch/source/${source_name}_${upstream_version}.orig.tar.xz
members=()
for f in "${asm_files[@]}"; do members+=("*/libs/context/src/asm/$f"); done
tar -xJf "$tarball" --no-same-owner -C "$asm_dir" --strip-components=5 --wildcards "${members[@]}"
have_asm
