#!/usr/bin/env python3
"""Checks that no two texts of a gnuplot SVG touch or overlap, and that each is on the page: the
marks' labels, the levels', the legends', the titles and the ticks'. gnuplot's SVG gives no text
widths, so each text's box is estimated from its anchor point, its anchor (start, middle or end),
its font size and its length, at 0.6 em a character, from 0.8 em above the baseline to 0.25 em
below it. Rotated texts (the axes' names) are left out.

Usage: svg_labels.py PICTURE.svg [TEXT...]   each TEXT must be among the picture's texts
"""
import html
import re
import sys

GAP = 1.0  # px: boxes closer than this touch


def boxes(svg):
    found = []
    for match in re.finditer(r'<g transform="translate\(([\d.-]+),([\d.-]+)\)( rotate\([^)]*\))?"[^>]*?'
                             r'font-size="([\d.]+)"[^>]*?text-anchor="(start|middle|end)"[^>]*>\s*<text>(.*?)</text>',
                             svg, re.S):
        x, y, rotated, size, anchor, text = match.groups()
        if rotated:
            continue
        text = html.unescape(re.sub(r"<[^>]+>", "", text))
        x, y, size = float(x), float(y), float(size)
        width = 0.6 * size * len(text)
        left = {"start": x, "middle": x - width / 2, "end": x - width}[anchor]
        box = (text, left, y - 0.8 * size, left + width, y + 0.25 * size)
        if box not in found:  # a boxed label is written twice: its box, then itself
            found.append(box)
    return found


def main():
    svg = open(sys.argv[1]).read()
    texts = boxes(svg)
    shown = {t[0] for t in texts}
    failures = [f"no text {wanted!r} in the picture" for wanted in sys.argv[2:] if wanted not in shown]
    page_width, page_height = map(float, re.search(r'viewBox="0 0 ([\d.]+) ([\d.]+)"', svg).groups())
    for i, a in enumerate(texts):
        if a[1] < 0 or a[3] > page_width:
            failures.append(f"{a[0]!r} runs off the page: {a[1]:.0f} to {a[3]:.0f}")
        if a[2] < 0 or a[4] > page_height:
            failures.append(f"{a[0]!r} runs off the page's top or bottom: {a[2]:.0f} to {a[4]:.0f}")
        for b in texts[i + 1:]:
            if a[1] < b[3] + GAP and b[1] < a[3] + GAP and a[2] < b[4] + GAP and b[2] < a[4] + GAP:
                failures.append(f"{a[0]!r} at {a[1]:.0f},{a[2]:.0f} touches {b[0]!r} at {b[1]:.0f},{b[2]:.0f}")
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


main()
