#!/usr/bin/env bash
# Puts Boost.Context's context-switch routines, as assembly sources, into a folder for a build
# with no Boost library of its target system to link (the macOS and the arm64 Linux cross
# builds). They come from Debian's source package of the Boost whose headers are installed,
# so headers and routines always match; nothing is fetched when every file is already there.
#
#   tools/boost-asm.sh FOLDER FILE...   e.g. FILE = jump_arm64_aapcs_elf_gas.S
#
# The source package is fetched with apt options pointing at a sources list and state of a
# scratch folder of its own, so the machine's apt sources and package lists are left as they
# were.
set -euo pipefail
asm_dir=$1
shift
asm_files=("$@")
have_asm() {
  local f
  for f in "${asm_files[@]}"; do [[ -s $asm_dir/$f ]] || return 1; done
}
have_asm && exit 0

mkdir -p "$asm_dir"
asm_dir=$(cd "$asm_dir" && pwd)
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
