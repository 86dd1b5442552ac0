#!/usr/bin/env python3
"""The separation of deflate installers against gzip -dc of the same archive bytes
(compressed by gzip -9) into a file: run.py's --compress deflate on the workloads
of text-like and of real files, without the builder's figures.

    python3 bench/separation_deflate.py [--quick] [any other option of run.py]

See bench/README.md.
"""

import sys

import run

if __name__ == "__main__":
    sys.exit(run.main(["--compress", "deflate", "--workloads", "bigtext,real,hugetext", "--no-builder"]
                      + sys.argv[1:]))
