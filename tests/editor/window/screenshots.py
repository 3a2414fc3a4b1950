"""Captures of the real editor window, every page at the default and the minimum size:
    python3 screenshots.py --host tvr_window_host --plugin TavroLune.vst3 --out DIR
writes DIR/editor-<page>-<W>x<H>.png (scripts/screenshots.sh builds what it needs and runs this)."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_harness  # noqa: E402

PAGES = ["phrase", "notes", "instrument", "monitor"]
SIZES = [(960, 696), (760, 560)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--out", required=True)
    options = parser.parse_args()
    options.captures = os.path.abspath(options.out)
    options.fixtures = options.rack_tool = None

    with window_harness.Session(options) as session:
        for w, h in SIZES:
            host = session.start_host(size=(w, h))
            for n, page in enumerate(PAGES):
                host.tab(n)
                image = host.capture(f"editor-{page}-{w}x{h}")
                print(image.path)
            session.stop_host(host)
    return 0


if __name__ == "__main__":
    sys.exit(main())
