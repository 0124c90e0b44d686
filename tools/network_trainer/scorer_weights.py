#!/usr/bin/env python3
"""Writes and checks the learned scorer's weight blob and its manifest; trainer.py writes its trained blocks through
this module.

The blob holds the six networks' blocks one after another as little-endian float32, in the order fast, confirm,
presence, attack, repeat, finePitch; each block is W1 (inputs x hidden1, input-major), b1, W2 (hidden1 x hidden2,
input-major), b2, W3 (hidden2), b3. The manifest names every block's shape, byte offset, float count and SHA-256.

  scorer_weights.py placeholder BLOB MANIFEST   zero weights with the fixed output biases
  scorer_weights.py check BLOB MANIFEST         exit status 1 unless the blob matches its manifest
"""

import hashlib
import json
import struct
import sys

# The score above which the scorer acts on each network's output; attack's and repeat's are calibrated on held-out
# rows by scorer_floors.py.
SCORER_FLOORS = {"fast": 0.9, "presence": 0.9, "confirm": 0.999, "attack": 0.91, "repeat": 0.835}

# name, inputs, hidden1, hidden2, output bias of the placeholder
BLOCKS = [
    ("fast", 986, 64, 32, -1.9709136),
    ("confirm", 505, 32, 16, -2.0364289),
    ("presence", 986, 32, 16, 0.0),
    ("attack", 559, 32, 16, -2.0201430),
    ("repeat", 132, 48, 24, -1.7810290),
    ("finePitch", 684, 64, 32, 0.0),
]
VERSION = 1


def block_floats(inputs, hidden1, hidden2):
    return inputs * hidden1 + hidden1 + hidden1 * hidden2 + hidden2 + hidden2 + 1


def manifest_for(blocks_bytes, producer, training=None):
    entries = []
    offset = 0
    for (name, inputs, hidden1, hidden2, _), data in zip(BLOCKS, blocks_bytes):
        entries.append({
            "name": name,
            "inputs": inputs,
            "hidden1": hidden1,
            "hidden2": hidden2,
            "floats": block_floats(inputs, hidden1, hidden2),
            "offset": offset,
            "sha256": hashlib.sha256(data).hexdigest(),
        })
        offset += len(data)
    manifest = {"format": "float32 little-endian", "version": VERSION, "producer": producer, "bytes": offset,
                "blocks": entries}
    if training is not None:
        manifest["training"] = training
    return manifest


def write(blob_path, manifest_path, blocks_bytes, producer, training=None):
    with open(blob_path, "wb") as blob:
        for data in blocks_bytes:
            blob.write(data)
    with open(manifest_path, "w", encoding="utf-8") as manifest:
        json.dump(manifest_for(blocks_bytes, producer, training), manifest, indent=2)
        manifest.write("\n")


def read_blocks(blob_path):
    """The six blocks' bytes of a blob, in blob order; ValueError when its size is not that of the six blocks."""
    with open(blob_path, "rb") as blob:
        data = blob.read()
    blocks_bytes = []
    offset = 0
    for _, inputs, hidden1, hidden2, _ in BLOCKS:
        size = 4 * block_floats(inputs, hidden1, hidden2)
        blocks_bytes.append(data[offset:offset + size])
        offset += size
    if offset != len(data):
        raise ValueError("blob holds %d bytes, the six blocks %d" % (len(data), offset))
    return blocks_bytes


def placeholder(blob_path, manifest_path):
    blocks_bytes = []
    for _, inputs, hidden1, hidden2, bias in BLOCKS:
        count = block_floats(inputs, hidden1, hidden2)
        blocks_bytes.append(struct.pack("<%df" % count, *([0.0] * (count - 1) + [bias])))
    write(blob_path, manifest_path, blocks_bytes, "placeholder: zero weights and the fixed output biases")


def check(blob_path, manifest_path):
    with open(manifest_path, encoding="utf-8") as manifest:
        expected = json.load(manifest)
    try:
        blocks_bytes = read_blocks(blob_path)
    except ValueError as error:
        print(error)
        return 1
    actual = manifest_for(blocks_bytes, expected.get("producer"), expected.get("training"))
    actual["version"] = expected.get("version")
    if actual != expected:
        print("manifest does not describe the blob")
        return 1
    return 0


def main(argv):
    if len(argv) != 4 or argv[1] not in ("placeholder", "check"):
        print(__doc__)
        return 2
    if argv[1] == "placeholder":
        placeholder(argv[2], argv[3])
        return 0
    return check(argv[2], argv[3])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
