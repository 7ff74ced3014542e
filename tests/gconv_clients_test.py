#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The gconv module in the programs that use glibc's iconv(3), GCONV_PATH
# pointing at the build tree: iconv(1) against icvconv and against glibc's
# own ISO-2022-KR module (strict, -QM, -c, //TRANSLIT, pieces through a
# pipe), Python's ctypes call of iconv(3), git's commit and log round
# trip. A client that is missing is skipped with a message.
#   gconv_clients_test.py GCONV_DIR ICVCONV MODULE_DIR SAMPLES_DIR
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile

gconv_dir, icvconv, module_dir, samples = map(os.path.abspath, sys.argv[1:5])
env = dict(os.environ, GCONV_PATH=gconv_dir, LC_ALL="C")
env.pop("LANGUAGE", None)
DESIGNATOR = b"\x1b$)C"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(cmd, data, **kw):
    return subprocess.run(cmd, input=data, capture_output=True, env=env, timeout=60, **kw)


def icv(args, data):
    return run([icvconv, "--module-dir", module_dir] + args, data)


with open(os.path.join(samples, "korean.txt"), "rb") as f:
    sample = f.read()
fits = sample.decode().replace("똠", "").replace("é", "").encode()
big = fits * 2000  # about 1 MB: iconv(1) reads and converts it in pieces


def iconv_tests():
    iconv = shutil.which("iconv")
    if iconv is None:
        print("SKIP: iconv(1) is not installed")
        return
    for text in (fits, big):
        ours = run([iconv, "-f", "UTF-8", "-t", "ISO-2022-KR-ICV"], text)
        glibc = run([iconv, "-f", "UTF-8", "-t", "ISO-2022-KR"], text)
        mine = icv(["-f", "UTF-8", "-t", "ISO-2022-KR", "--unmappable=fail"], text)
        check(ours.returncode == 0 and glibc.returncode == 0, "iconv(1) strict, text it holds")
        check(ours.stdout == mine.stdout, "iconv(1) ISO-2022-KR-ICV == icvconv")
        check(glibc.stdout.startswith(DESIGNATOR), "glibc's module: designator first")
        check(ours.stdout.replace(DESIGNATOR, b"") == glibc.stdout.replace(DESIGNATOR, b""),
              "iconv(1) ISO-2022-KR-ICV == glibc's ISO-2022-KR but for the designator")
        back = run([iconv, "-f", "ISO-2022-KR-ICV", "-t", "UTF-8"], glibc.stdout)
        check(back.returncode == 0 and back.stdout == text, "iconv(1) reads glibc's output back")
        for enc in ("EUC-KR", "CP949", "UTF-16LE", "UTF-32BE"):
            a = run([iconv, "-f", "UTF-8", "-t", enc + "-ICV"], text)
            b = icv(["-f", "UTF-8", "-t", enc], text)
            check(a.returncode == 0 and a.stdout == b.stdout, "iconv(1) %s-ICV == icvconv" % enc)
    # Strict: the first character ISO-2022-KR lacks stops both modules at
    # the same position.
    ours = run([iconv, "-f", "UTF-8", "-t", "ISO-2022-KR-ICV"], sample)
    glibc = run([iconv, "-f", "UTF-8", "-t", "ISO-2022-KR"], sample)
    check(ours.returncode == 1 and glibc.returncode == 1, "iconv(1) strict fails")
    pos = lambda r: r.stderr.decode(errors="replace").split("position")[-1].strip()
    check(pos(ours) == pos(glibc) and pos(ours) != "", "strict: the same position (%r, %r)"
          % (ours.stderr, glibc.stderr))
    # -QM against icvconv's "?"; -c against glibc's -c and icvconv's -c.
    qm = run([iconv, "-f", "UTF-8", "-t", "ISO-2022-KR-ICV-QM"], sample)
    check(qm.returncode == 0 and qm.stdout == icv(["-f", "UTF-8", "-t", "ISO-2022-KR"], sample).stdout,
          "iconv(1) -QM == icvconv")
    c_ours = run([iconv, "-c", "-f", "UTF-8", "-t", "ISO-2022-KR-ICV"], sample)
    c_glibc = run([iconv, "-c", "-f", "UTF-8", "-t", "ISO-2022-KR"], sample)
    c_icv = icv(["-c", "-f", "UTF-8", "-t", "ISO-2022-KR"], sample)
    check(c_ours.stdout == c_icv.stdout, "iconv -c == icvconv -c")
    check(c_ours.stdout.replace(DESIGNATOR, b"") == c_glibc.stdout.replace(DESIGNATOR, b""),
          "iconv -c == glibc's -c but for the designator")
    tr = run([iconv, "-f", "UTF-8", "-t", "ISO-2022-KR-ICV//TRANSLIT"], sample)
    tr_icv = icv(["-f", "UTF-8", "-t", "ISO-2022-KR//TRANSLIT"], sample)
    check(tr.returncode == 0 and tr.stdout == tr_icv.stdout, "iconv //TRANSLIT == icvconv //TRANSLIT")
    listed = run([iconv, "-l"], b"").stdout.decode()
    for name in ("ISO-2022-KR-ICV//", "ISO-2022-KR-ICV-QM//", "ISO-2022-KR-ICV-HEX//", "UTF-8-ICV//"):
        check(name in listed, "iconv -l lists " + name)


def ctypes_tests():
    name = ctypes.util.find_library("c")
    if name is None:
        print("SKIP: no C library for ctypes")
        return
    # This process's environment must name the directory before the first
    # iconv_open: a child process does the calls.
    code = r'''
import ctypes, sys
libc = ctypes.CDLL(%r, use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
cd = libc.iconv_open(b"ISO-2022-KR-ICV", b"UTF-8")
if cd in (None, ctypes.c_void_p(-1).value): sys.exit("iconv_open failed")
text = sys.stdin.buffer.read()
inbuf = ctypes.create_string_buffer(text, len(text))
out = ctypes.create_string_buffer(len(text) * 4 + 16)
ip = ctypes.c_char_p(ctypes.addressof(inbuf)); il = ctypes.c_size_t(len(text))
op = ctypes.c_char_p(ctypes.addressof(out)); ol = ctypes.c_size_t(len(out))
r = libc.iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol))
if r == ctypes.c_size_t(-1).value: sys.exit("iconv failed: %%d" %% ctypes.get_errno())
libc.iconv(cd, None, None, ctypes.byref(op), ctypes.byref(ol))
sys.stdout.buffer.write(out.raw[: len(out) - ol.value])
''' % name
    r = run([sys.executable, "-c", code], fits)
    check(r.returncode == 0, "ctypes: iconv(3) call (%r)" % r.stderr)
    check(r.stdout == icv(["-f", "UTF-8", "-t", "ISO-2022-KR"], fits).stdout, "ctypes == icvconv")
    check(r.stdout.decode("iso2022_kr") == fits.decode(), "ctypes output reads as Python's iso2022_kr")


def git_tests():
    git = shutil.which("git")
    if git is None:
        print("SKIP: git is not installed")
        return
    with tempfile.TemporaryDirectory() as d:
        g = lambda *a, data=None: subprocess.run([git, "-C", d] + list(a), input=data,
                                                 capture_output=True, env=env, timeout=60)
        g("init", "-q")
        g("config", "user.name", "t")
        g("config", "user.email", "t@example.org")
        g("config", "i18n.commitEncoding", "ISO-2022-KR-ICV")
        msg = "한국어 커밋 메시지\n\n가나다 ASCII 섞임\n".encode()
        iso = icv(["-f", "UTF-8", "-t", "ISO-2022-KR"], msg).stdout
        r = g("commit", "-q", "--allow-empty", "-F", "-", data=iso)
        check(r.returncode == 0, "git commit (%r)" % r.stderr)
        raw = g("cat-file", "commit", "HEAD").stdout
        check(b"encoding ISO-2022-KR-ICV" in raw and iso.rstrip(b"\n") in raw,
              "git stores the message in ISO-2022-KR-ICV")
        log = g("log", "-1", "--encoding=UTF-8", "--format=%B").stdout
        check(log.rstrip(b"\n") == msg.rstrip(b"\n"), "git log --encoding=UTF-8 reads it back (%r)" % log)
        log2 = g("log", "-1", "--encoding=ISO-2022-KR-ICV", "--format=%B").stdout
        check(log2.rstrip(b"\n") == iso.rstrip(b"\n"), "git log --encoding=ISO-2022-KR-ICV")


iconv_tests()
ctypes_tests()
git_tests()
if failures:
    sys.exit("%d checks failed" % len(failures))
print("all checks passed")
