#!/usr/bin/env python3
"""Draws Tarnwell's icon set as SVG and renders the PNGs the window loads.

One palette and one stroke width for every picture, so that the set looks of a piece:
slate outlines, steel-blue bodies, green for what can be recovered, red for what stops
or is lost. Run it after changing a picture (needs rsvg-convert from librsvg2-bin);
the SVG and PNG files it writes are committed.
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
INK = "#27323f"      # outlines
STEEL = "#5b7fa6"    # disk bodies
STEEL_LIGHT = "#a9c3df"
PAPER = "#f4f6f8"
GREEN = "#2f9e44"
RED = "#d63a2f"
AMBER = "#f0a81c"
FOLDER = "#e7b54a"
FOLDER_DARK = "#b9862a"


def svg(size, body, view=16):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {view} {view}">\n<defs>'
            f'<linearGradient id="steel" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="{STEEL_LIGHT}"/><stop offset="1" stop-color="{STEEL}"/></linearGradient>'
            f'<linearGradient id="folder" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="#f6d27c"/><stop offset="1" stop-color="{FOLDER}"/></linearGradient>'
            f'</defs>\n{body}\n</svg>\n')


S = f'stroke="{INK}" stroke-width="1" stroke-linejoin="round"'

# ---- 16-pixel pictures of the tree and the list
SMALL = {
    "computer": f'<rect x="1.5" y="2.5" width="13" height="9" rx="1" fill="url(#steel)" {S}/>'
                f'<rect x="3" y="4" width="10" height="6" fill="{PAPER}"/>'
                f'<path d="M6 14.5h4M8 11.5v3" {S} fill="none"/>',
    "harddisk": f'<rect x="1.5" y="4.5" width="13" height="8" rx="1.5" fill="url(#steel)" {S}/>'
                f'<path d="M3 10h6" stroke="{INK}" stroke-width="1"/>'
                f'<circle cx="12" cy="10" r="1" fill="{GREEN}"/>',
    "removable": f'<rect x="5.5" y="1.5" width="5" height="4" fill="{PAPER}" {S}/>'
                 f'<rect x="4.5" y="5.5" width="7" height="9" rx="1.5" fill="url(#steel)" {S}/>'
                 f'<circle cx="8" cy="11" r="1" fill="{GREEN}"/>',
    "cdrom": f'<circle cx="8" cy="8" r="6.5" fill="{STEEL_LIGHT}" {S}/>'
             f'<circle cx="8" cy="8" r="4.5" fill="none" stroke="{PAPER}" stroke-width="1"/>'
             f'<circle cx="8" cy="8" r="1.5" fill="{PAPER}" {S}/>',
    "remote": f'<rect x="1.5" y="2.5" width="13" height="7" rx="1.5" fill="url(#steel)" {S}/>'
              f'<path d="M8 9.5v3M2 14.5h12" {S} fill="none"/><circle cx="8" cy="13" r="1.5" fill="{PAPER}" {S}/>',
    "volume": f'<rect x="1.5" y="5.5" width="13" height="6" rx="1" fill="{PAPER}" {S}/>'
              f'<rect x="2" y="9" width="12" height="2" fill="{STEEL}"/>'
              f'<circle cx="12" cy="7.5" r="1" fill="{GREEN}"/>',
    "imagefile": f'<path d="M3.5 1.5h6l3 3v10h-9z" fill="{PAPER}" {S}/>'
                 f'<path d="M9.5 1.5v3h3" fill="none" {S}/>'
                 f'<rect x="5" y="8" width="6" height="4" rx="0.8" fill="url(#steel)" {S}/>',
    "imagedevice": f'<rect x="1.5" y="4.5" width="13" height="8" rx="1.5" fill="url(#steel)" {S}/>'
                   f'<path d="M9.5 2.5h4v4" fill="none" stroke="{PAPER}" stroke-width="1.5"/>'
                   f'<path d="M3 10h4" stroke="{INK}"/>',
    "folder": f'<path d="M1.5 3.5h5l1.5 1.5h6.5v8.5h-13z" fill="url(#folder)" {S}/>'
              f'<path d="M1.5 6.5h13" stroke="{FOLDER_DARK}" stroke-width="1"/>',
    "folderopen": f'<path d="M1.5 3.5h5l1.5 1.5h5.5v2" fill="url(#folder)" {S}/>'
                  f'<path d="M1.5 13.5v-10M1.5 13.5l2-6.5h12l-2 6.5z" fill="#f6d27c" {S}/>',
    "file": f'<path d="M3.5 1.5h6l3 3v10h-9z" fill="{PAPER}" {S}/>'
            f'<path d="M9.5 1.5v3h3" fill="none" {S}/>'
            f'<path d="M5 7.5h5M5 9.5h5M5 11.5h3.5" stroke="{STEEL}" stroke-width="1"/>',
    "partition": f'<rect x="1.5" y="5.5" width="13" height="6" rx="1" fill="{PAPER}" {S}/>'
                 f'<rect x="2" y="6" width="5" height="5" fill="{STEEL}"/>'
                 f'<path d="M7.5 5.5v6M10.5 5.5v6" stroke="{INK}"/>',
    "array": f'<rect x="1.5" y="1.5" width="10" height="5" rx="1" fill="url(#steel)" {S}/>'
             f'<rect x="3" y="5.5" width="10" height="5" rx="1" fill="url(#steel)" {S}/>'
             f'<rect x="4.5" y="9.5" width="10" height="5" rx="1" fill="url(#steel)" {S}/>',
    "found": f'<rect x="1.5" y="5.5" width="13" height="6" rx="1" fill="{PAPER}" stroke="{INK}" '
             f'stroke-dasharray="2 1"/><rect x="2" y="9" width="12" height="2" fill="{GREEN}"/>',
    "quickformat": f'<rect x="1.5" y="5.5" width="13" height="6" rx="1" fill="{PAPER}" {S}/>'
                   f'<path d="M9 2l-3 6h3l-2 6 5-8h-3l2-4z" fill="{AMBER}" {S}/>',
    # badges drawn over a picture in the lower right corner
    "badge-deleted": f'<circle cx="12" cy="12" r="3.5" fill="{RED}" stroke="#ffffff" stroke-width="1"/>'
                     f'<path d="M10.5 10.5l3 3M13.5 10.5l-3 3" stroke="#ffffff" stroke-width="1.2"/>',
    "badge-warning": f'<path d="M12 7.5l4 7h-8z" fill="{AMBER}" stroke="{INK}" stroke-width="0.8" '
                     f'stroke-linejoin="round"/><path d="M12 9.5v2.5M12 13v0.8" stroke="{INK}" stroke-width="1"/>',
    "badge-orphan": f'<circle cx="12" cy="12" r="3.5" fill="{STEEL}" stroke="#ffffff" stroke-width="1"/>'
                    f'<path d="M10.8 11a1.3 1.3 0 1 1 1.7 1.2v0.8M12.5 14.2v0.4" fill="none" stroke="#ffffff" '
                    f'stroke-width="1"/>',
    # the three kinds of log entry
    "log-error": f'<circle cx="8" cy="8" r="6.5" fill="{RED}" {S}/>'
                 f'<path d="M5.5 5.5l5 5M10.5 5.5l-5 5" stroke="#ffffff" stroke-width="1.6"/>',
    "log-warning": f'<path d="M8 1.5l6.5 12h-13z" fill="{AMBER}" {S}/>'
                   f'<path d="M8 5.5v4.5M8 11.3v1.2" stroke="{INK}" stroke-width="1.5"/>',
    "log-information": f'<circle cx="8" cy="8" r="6.5" fill="{STEEL}" {S}/>'
                       f'<path d="M8 7v5M8 4.2v1.4" stroke="#ffffff" stroke-width="1.6"/>',
}

# ---- 32-pixel toolbar pictures (drawn on a 32 grid)
S2 = f'stroke="{INK}" stroke-width="1.5" stroke-linejoin="round" stroke-linecap="round"'
DISK32 = (f'<rect x="3" y="12" width="22" height="13" rx="2.5" fill="url(#steel)" {S2}/>'
          f'<path d="M6 21h9" {S2}/><circle cx="21" cy="21" r="1.5" fill="{GREEN}"/>')
LENS = (f'<circle cx="21" cy="11" r="6" fill="#ffffff" fill-opacity="0.75" {S2}/>'
        f'<path d="M25.5 15.5l4.5 4.5" stroke="{INK}" stroke-width="3" stroke-linecap="round"/>')
TOOLBAR = {
    "quickscan": DISK32 + LENS,
    "superscan": DISK32 + LENS + f'<circle cx="21" cy="11" r="3" fill="none" stroke="{GREEN}" stroke-width="1.5"/>'
                 f'<circle cx="21" cy="11" r="1" fill="{GREEN}"/>',
    "stop": f'<path d="M11 3h10l8 8v10l-8 8h-10l-8-8v-10z" fill="{RED}" {S2}/>'
            f'<rect x="10" y="10" width="12" height="12" rx="1" fill="#ffffff"/>',
    "recover": DISK32 + f'<path d="M22 14v-10M17.5 8.5l4.5-4.5 4.5 4.5" fill="none" stroke="{GREEN}" '
               f'stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>',
    "image": f'<path d="M15 3h9l5 5v20h-14z" fill="{PAPER}" {S2}/><path d="M24 3v5h5" fill="none" {S2}/>'
             f'<rect x="2" y="14" width="15" height="10" rx="2" fill="url(#steel)" {S2}/>'
             f'<path d="M12 19h8M17.5 16.5l2.5 2.5-2.5 2.5" fill="none" stroke="{GREEN}" stroke-width="2" '
             f'stroke-linecap="round" stroke-linejoin="round"/>',
    "properties": f'<rect x="5" y="3" width="20" height="26" rx="2" fill="{PAPER}" {S2}/>'
                  f'<path d="M9 10h12M9 15h12M9 20h8" stroke="{STEEL}" stroke-width="2" stroke-linecap="round"/>'
                  f'<circle cx="24" cy="24" r="6" fill="{STEEL}" {S2}/>'
                  f'<path d="M24 23v4M24 20.5v0.5" stroke="#ffffff" stroke-width="2" stroke-linecap="round"/>',
    "about": f'<circle cx="16" cy="16" r="13" fill="url(#steel)" {S2}/>'
             f'<path d="M11.5 12.5a4.5 4.5 0 1 1 6 4.2c-1 0.5-1.5 1.2-1.5 2.3v1" fill="none" stroke="#ffffff" '
             f'stroke-width="3" stroke-linecap="round"/><circle cx="16" cy="24.5" r="1.8" fill="#ffffff"/>',
}

# ---- the program's own picture: a platter with a recovered slice and the lens
APP = (f'<rect x="4" y="4" width="56" height="56" rx="12" fill="#223347"/>'
       f'<circle cx="29" cy="31" r="19" fill="url(#steel)" stroke="#0f1822" stroke-width="2"/>'
       f'<path d="M29 31L29 12A19 19 0 0 1 47.1 25.2z" fill="{GREEN}" stroke="#0f1822" stroke-width="2" '
       f'stroke-linejoin="round"/>'
       f'<circle cx="29" cy="31" r="4" fill="#223347" stroke="#0f1822" stroke-width="2"/>'
       f'<circle cx="44" cy="44" r="9" fill="#ffffff" fill-opacity="0.6" stroke="{PAPER}" stroke-width="3"/>'
       f'<path d="M50.5 50.5l6 6" stroke="{PAPER}" stroke-width="5" stroke-linecap="round"/>')


def splash():
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="480" height="270" viewBox="0 0 480 270">'
            '<defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">'
            '<stop offset="0" stop-color="#2b4360"/><stop offset="1" stop-color="#111c28"/></linearGradient>'
            f'<linearGradient id="steel" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{STEEL_LIGHT}"/>'
            f'<stop offset="1" stop-color="{STEEL}"/></linearGradient></defs>'
            '<rect width="480" height="270" rx="14" fill="url(#bg)"/>'
            '<g transform="translate(34 62) scale(2.3)">' + APP + '</g>'
            '<text x="205" y="122" font-family="DejaVu Sans, sans-serif" font-size="46" font-weight="bold" '
            'fill="#ffffff">Tarnwell</text>'
            '<text x="207" y="152" font-family="DejaVu Sans, sans-serif" font-size="13" fill="#c9d6e6">'
            'Finds lost partitions, puts them back</text>'
            '<text x="207" y="200" font-family="DejaVu Sans, sans-serif" font-size="13" fill="#8fa6c0">'
            'Looking at the disks of this machine\u2026</text>'
            f'<rect x="207" y="212" width="230" height="4" rx="2" fill="#3a5472"/>'
            f'<rect x="207" y="212" width="92" height="4" rx="2" fill="{GREEN}"/>'
            '</svg>\n')


def write(name, text, sizes):
    path = os.path.join(HERE, name + ".svg")
    with open(path, "w") as f:
        f.write(text)
    for size, suffix in sizes:
        out = os.path.join(HERE, name + suffix + ".png")
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", out, path], check=True)


def main():
    for name, body in SMALL.items():
        write(name, svg(16, body), [(16, ""), (32, "@2x")])
    for name, body in TOOLBAR.items():
        write("tool-" + name, svg(32, body, 32), [(32, "")])
    write("tarnwell", svg(64, APP, 64), [(16, "-16"), (32, "-32"), (48, "-48"), (128, "-128"), (256, "-256")])
    path = os.path.join(HERE, "splash.svg")
    with open(path, "w") as f:
        f.write(splash())
    subprocess.run(["rsvg-convert", "-o", os.path.join(HERE, "splash.png"), path], check=True)
    # The resource list the window's build compiles in.
    pngs = sorted(f for f in os.listdir(HERE) if f.endswith(".png"))
    with open(os.path.join(HERE, "icons.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC><RCC version="1.0">\n<qresource prefix="/icons">\n')
        f.writelines(f"  <file>{name}</file>\n" for name in pngs)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
