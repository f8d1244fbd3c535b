#!/usr/bin/env python3
"""Checks that the baseline code of the shipped programs holds no AVX.

The codec kernels are compiled once per vector path; the AVX2 compilation
lives in the namespace isa_avx2 (src/simd/isa.h). Everything else must run
on any x86-64 processor. The programs are disassembled (objdump -d -C) and
the instructions grouped by function: a VEX-encoded instruction (a mnemonic
starting with "v"), a 256/512-bit register, or an instruction of the SSE3 to
SSE4.2 and POPCNT sets (which -mavx2 also enables, without VEX) in a function
whose name does not hold "isa_avx2" fails, such as an inline function
compiled with -mavx2 that the linker kept for baseline callers, or a static
initializer of an AVX2 file, which would run at start-up on every processor.

With --sources, checks the codec sources instead: every file of the codec
folders but the public header (FOLDER/NAME.h) and the path entries
(*_paths.cpp) must open the namespace of its path, so that none of its code
escapes into the shared namespace when it is compiled once per path.

usage: check_isa.py --avx2 yes|no PROGRAM...   (yes: the AVX2 path must be there)
       check_isa.py --sources FOLDER...
       check_isa.py --self-test
"""
import os
import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSTRUCTION = re.compile(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$")
NOT_VEX = {"verr", "verw"}
# Past the x86-64 baseline without a VEX encoding: SSE3, SSSE3, SSE4.1 and
# SSE4.2 in their legacy encoding, POPCNT, LZCNT, MOVBE.
BEYOND_SSE2 = re.compile(
    r"^(popcnt|lzcnt|movbe|crc32|haddp|hsubp|addsubp|movddup|movs[hl]dup|lddqu|pabs[bwd]|psign[bwd]|phadd|phsub|"
    r"pmaddubsw|pmulhrsw|pshufb|palignr|ptest|pmulld|pmuldq|pmin[su][bwd]|pmax[su][bwd]|round[ps][sd]|blendv?p[sd]|"
    r"pblend|insertps|extractps|pextr[bdq]|pinsr[bdq]|pmov[sz]x|pcmpeqq|pcmpgtq|packusdw|dpp[sd]|mpsadbw|"
    r"phminposuw|movntdqa|pcmp[ei]str)")


def functions(listing):
    """Yields (function name, [(mnemonic, operands)]) from an objdump listing."""
    name, body = None, []
    for line in listing.splitlines():
        header = FUNCTION.match(line)
        if header:
            if name is not None:
                yield name, body
            name, body = header.group(1), []
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and name is not None:
            body.append((instruction.group(1), instruction.group(2)))
    if name is not None:
        yield name, body


def uses_avx(mnemonic, operands):
    vex = mnemonic.startswith("v") and mnemonic not in NOT_VEX
    return vex or "%ymm" in operands or "%zmm" in operands or BEYOND_SSE2.match(mnemonic) is not None


def problems(listing, expect_avx2):
    """The lines of complaint about one program's listing; empty when it passes."""
    found = []
    avx2_functions = 0
    avx2_with_avx = 0
    for name, body in functions(listing):
        avx = [m for m, o in body if uses_avx(m, o)]
        if "isa_avx2" in name:
            avx2_functions += 1
            avx2_with_avx += 1 if avx else 0
        elif avx:
            found.append("AVX or SSE4 outside the AVX2 path: %s (%s)" % (name, ", ".join(sorted(set(avx))[:6])))
    if expect_avx2 and avx2_with_avx == 0:
        found.append("no AVX2 path: no function of isa_avx2 uses AVX")
    if not expect_avx2 and avx2_functions:
        found.append("an AVX2 path in a build without one: %d functions of isa_avx2" % avx2_functions)
    return found


def unwrapped_sources(folders):
    """The codec files that do not open the namespace of their path."""
    found = []
    for folder in folders:
        public = os.path.basename(os.path.normpath(folder)) + ".h"
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".cpp", ".h")) or name == public or name.endswith("_paths.cpp"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as source:
                if "inline namespace TAVROLE_ISA {" not in source.read():
                    found.append(os.path.join(folder, name))
    return found


def self_test():
    good = """
0000000000001000 <isa_avx2::encode(float const*)>:
    1000:\tvmovaps %ymm0,%ymm1
    1004:\tvzeroupper
0000000000001010 <isa_sse2::encode(float const*)>:
    1010:\tmovaps %xmm0,%xmm1
0000000000001020 <std::vector<isa_avx2::Block>::push_back(isa_avx2::Block const&)>:
    1020:\tvmovdqu %xmm0,(%rdi)
0000000000001030 <verify_segment>:
    1030:\tverw   %ax
"""
    bad_cases = {
        "an inline function compiled with -mavx2 kept for everyone": """
0000000000001000 <isa_avx2::encode(float const*)>:
    1000:\tvaddps %ymm0,%ymm1,%ymm2
0000000000001010 <std::sqrt(float)>:
    1010:\tvsqrtss %xmm0,%xmm0,%xmm0
""",
        "a static initializer of an AVX2 file": """
0000000000001000 <isa_avx2::encode(float const*)>:
    1000:\tvaddps %ymm0,%ymm1,%ymm2
0000000000001010 <_GLOBAL__sub_I_bc7_tables.cpp>:
    1010:\tvmovss %xmm0,(%rax)
""",
        "a population count from an AVX2 file": """
0000000000001000 <isa_avx2::encode(float const*)>:
    1000:\tvaddps %ymm0,%ymm1,%ymm2
0000000000001010 <std::__popcount<unsigned int>(unsigned int)>:
    1010:\tpopcnt %edi,%eax
""",
        "baseline code on 256-bit registers": """
0000000000001000 <isa_avx2::encode(float const*)>:
    1000:\tvaddps %ymm0,%ymm1,%ymm2
0000000000001010 <isa_sse2::encode(float const*)>:
    1010:\tmovaps %ymm0,(%rax)
""",
        "no AVX in the AVX2 path": """
0000000000001000 <isa_avx2::encode(float const*)>:
    1000:\tmovaps %xmm0,%xmm1
""",
    }
    failures = []
    if problems(good, True):
        failures.append("a good listing was refused: %s" % problems(good, True))
    for what, listing in bad_cases.items():
        if not problems(listing, True):
            failures.append("not caught: %s" % what)
    if not problems(good, False):
        failures.append("not caught: an AVX2 path in a build without one")
    for line in failures:
        print(line)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) >= 3 and argv[1] == "--sources":
        found = unwrapped_sources(argv[2:])
        for path in found:
            print("%s: wrap the file in 'inline namespace TAVROLE_ISA { ... }' (src/simd/isa.h)" % path)
        return 1 if found else 0
    if len(argv) < 4 or argv[1] != "--avx2" or argv[2] not in ("yes", "no"):
        print("usage: check_isa.py --avx2 yes|no PROGRAM... | --sources FOLDER... | --self-test")
        return 2
    expect_avx2 = argv[2] == "yes"
    status = 0
    for program in argv[3:]:
        listing = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", program], check=True,
                                 capture_output=True, text=True).stdout
        found = problems(listing, expect_avx2)
        for line in found[:40]:
            print("%s: %s" % (program, line))
        if found:
            status = 1
        else:
            print("%s: baseline code within SSE2%s" % (program, ", AVX2 path present" if expect_avx2 else ""))
    return status


sys.exit(main(sys.argv))
