#!/usr/bin/env python3
"""Makes the lesson's page: one HTML file with its script and style inline.

The shell (web/shell.html) holds four marks: @STYLE@ for the style sheet, @SCRIPT@ for the
scripts (the program's, the program's wasm as the base64 string constant quelfarWasm, then the
page's, joined by line ends), @ICONS@ for the page's icons (each
PNG a <link rel="icon"> with a data: URL, its size read from the PNG) and @CSP@ for the
Content-Security-Policy, which allows nothing but that one script (by its SHA-256 hash), its
wasm ('wasm-unsafe-eval'), that one style (by its hash) and images from data: URLs, which the
icons are and which ask for nothing.

The page is ASCII from end to end: the scripts' characters beyond it (the minifier writes the
page script's box-drawing ranges and "less or equal" signs as themselves) go in as backslash-u
escapes, and a shell or style that holds one is refused. A browser keeps an all-ASCII document
in 8-bit strings; one character beyond Latin-1 makes the whole document, the program's 90 KB of
embedded wasm among it, a 16-bit string to decode and parse, which cost the first frame 2.5 ms
in Chromium's trace.

usage: make_page.py --shell SHELL --style CSS --script JS [--wasm WASM] [--script JS ...]
                    [--icon PNG ...] --output HTML
"""
import argparse
import base64
import hashlib
import re
import struct
import sys


def source_hash(text):
    """The CSP source expression of an inline element's text."""
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return "'sha256-" + base64.b64encode(digest).decode("ascii") + "'"


def ascii_script(text):
    """`text` (JavaScript) with each character beyond ASCII as its backslash-u escape, surrogate pairs for
    those beyond the BMP: the same string, regular expression or identifier, read by the
    parser as the same code units."""
    def escape(match):
        code = ord(match.group(0))
        if code < 0x10000:
            return "\\u%04x" % code
        code -= 0x10000
        return "\\u%04x\\u%04x" % (0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF))
    return re.sub(r"[^\x00-\x7f]", escape, text)


def minified_css(text):
    """`text` without its comments and the spaces that mean nothing (the page's own style sheet
    holds no strings, so none is touched)."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"\s+", " ", text)
    text = re.sub(r" ?([{}:;,>]) ?", r"\1", text)
    return text.replace(";}", "}").strip()


def icon_link(name):
    """The <link rel="icon"> of the PNG file `name`, inline."""
    with open(name, "rb") as f:
        png = f.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        sys.exit(f"make_page.py: {name} is not a PNG file")
    width, height = struct.unpack(">II", png[16:24])
    data = base64.b64encode(png).decode("ascii")
    return f'<link rel="icon" type="image/png" sizes="{width}x{height}" href="data:image/png;base64,{data}">'


def main():
    parser = argparse.ArgumentParser(description="Makes the lesson's one-file page.")
    parser.add_argument("--shell", required=True)
    parser.add_argument("--style", required=True)
    parser.add_argument("--script", action="append", required=True, dest="scripts",
                        type=lambda name: ("script", name))
    parser.add_argument("--wasm", action="append", dest="scripts", type=lambda name: ("wasm", name),
                        help="a wasm file, as the base64 constant quelfarWasm, where it stands among the scripts")
    parser.add_argument("--icon", action="append", default=[])
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    with open(args.shell, encoding="utf-8") as f:
        shell = f.read()
    with open(args.style, encoding="utf-8") as f:
        style = minified_css(f.read())
    scripts = []
    for kind, name in args.scripts:
        if kind == "wasm":
            with open(name, "rb") as f:
                scripts.append('const quelfarWasm="' + base64.b64encode(f.read()).decode("ascii") + '";')
        else:
            with open(name, encoding="utf-8") as f:
                scripts.append(f.read())
    script = ascii_script("\n".join(scripts))

    # Inline text ends at the first "</script" or "</style"; "<!--" changes how a script is
    # parsed. None may appear inside.
    for text, closing in ((script, "</script"), (style, "</style")):
        if closing in text.lower() or "<!--" in text:
            sys.exit(f"make_page.py: the inline text holds {closing!r} or '<!--'")
    for text, what in ((shell, "shell"), (style, "style")):
        if not text.isascii():
            sys.exit(f"make_page.py: the {what} holds characters beyond ASCII (write them as escapes)")
    for mark in ("@CSP@", "@STYLE@", "@SCRIPT@", "@ICONS@"):
        if shell.count(mark) != 1:
            sys.exit(f"make_page.py: the shell must hold {mark} exactly once")

    csp = "; ".join([
        "default-src 'none'",
        "script-src " + source_hash(script) + " 'wasm-unsafe-eval'",
        "style-src " + source_hash(style),
        "img-src data:",
        "base-uri 'none'",
        "form-action 'none'",
    ])
    icons = "\n".join(icon_link(name) for name in args.icon)
    page = (shell.replace("@CSP@", csp).replace("@ICONS@", icons).replace("@STYLE@", style)
            .replace("@SCRIPT@", script))
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
