"""The bytes of the project's weights files (the C++ side reads them with WeightsFile): a
text header of lines ending in "end", then each tensor as little-endian float32, in the
header's order."""

import numpy as np


def write(path, lines, tensors):
    """lines: the header without its "end"; tensors: arrays, in the order the header names
    them."""
    with open(path, "wb") as f:
        f.write(("\n".join(lines + ["end"]) + "\n").encode())
        for t in tensors:
            f.write(np.ascontiguousarray(t, dtype="<f4").tobytes())
