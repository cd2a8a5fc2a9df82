#!/usr/bin/env bash
# Cases for what ships beside the program: the man page and the Debian package. Each works in a
# fresh directory of its own.
# Usage: documents.sh CASE SOURCE_DIR CMAKE CPACK
set -euo pipefail

case_name=$1
source_dir=$2
cmake=$3
cpack=$4
man_page=$source_dir/man/simple_ssd_write_fp.1

work=$(mktemp -d "${TMPDIR:-/tmp}/simple_ssd_write_fp.$case_name.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

die() {
    echo "FAIL [$case_name]: $*" >&2
    exit 1
}

skip() {
    echo "SKIP [$case_name]: $*"
    exit 77
}

need() { # COMMAND PACKAGE
    command -v "$1" >/dev/null || skip "needs $1 ($2)"
}

# Both formatters read the page without a warning.
case_man_page_lints() {
    need mandoc mandoc
    need groff groff-base
    mandoc -T lint -W warning "$man_page" >lint 2>&1 || { cat lint >&2; die "mandoc found faults"; }
    [[ ! -s lint ]] || { cat lint >&2; die "mandoc warned"; }
    groff -man -ww -z "$man_page" 2>lint || { cat lint >&2; die "groff failed"; }
    [[ ! -s lint ]] || { cat lint >&2; die "groff warned"; }
}

# The package is built as the package preset builds it, and holds what a Debian package of this
# tool should: the binary, the man page gzipped, the copyright and changelog, the fields.
case_package_contents() {
    need dpkg-deb dpkg
    need dpkg-shlibdeps dpkg-dev
    need lintian lintian
    "$cmake" -S "$source_dir" -B build --preset package >log 2>&1 || { cat log >&2; die "configure failed"; }
    "$cmake" --build build >log 2>&1 || { cat log >&2; die "build failed"; }
    (cd build && "$cpack" -G DEB >log 2>&1) || { cat build/log >&2; die "cpack failed"; }

    local deb name=simple-ssd-write-fp
    deb=build/${name}_1.0-1_$(dpkg --print-architecture).deb
    [[ -f $deb ]] || die "no $deb; found: $(ls build/*.deb 2>/dev/null)"

    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort >files
    sort >expected_files <<FILES
./usr/bin/simple_ssd_write_fp
./usr/share/doc/$name/changelog.Debian.gz
./usr/share/doc/$name/copyright
./usr/share/man/man1/simple_ssd_write_fp.1.gz
FILES
    diff expected_files files >&2 || die "the package holds other files than expected"

    [[ $(dpkg-deb -f "$deb" Package) == "$name" ]] || die "the package is not named $name"
    [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || die "Depends does not name libc6"
    dpkg-deb -f "$deb" Description >description
    [[ $(head -1 description) == "sequential write benchmark for solid-state drives" ]] ||
        die "the short description is '$(head -1 description)'"
    [[ $(wc -l <description) -ge 3 ]] || die "the long description is missing"

    dpkg-deb -x "$deb" root
    zcat root/usr/share/man/man1/simple_ssd_write_fp.1.gz | cmp -s - "$man_page" ||
        die "the packaged man page is not the one in the repository"
    grep -qF "$(sed -n 3p "$source_dir/LICENSE")" "root/usr/share/doc/$name/copyright" ||
        die "the copyright file lacks the license"
    [[ $(file -b root/usr/bin/simple_ssd_write_fp) == *", stripped"* ]] || die "the binary is not stripped"

    TMPDIR=$work lintian "$deb" >lint 2>&1 || true
    cat lint
    ! grep -q '^E:' lint || die "lintian reports errors"
}

"case_$case_name"
