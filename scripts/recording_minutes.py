"""The length of a recording in minutes, for the measuring scripts' false notes a minute."""
import struct


def minutes_of(path):
    # The recordings are 32-bit float WAV, which Python's wave module does not read: the chunks are walked here.
    with open(path, 'rb') as f:
        f.read(12)
        while True:
            header = f.read(8)
            if len(header) < 8:
                raise ValueError(path + ': no data chunk')
            kind, size = header[:4], struct.unpack('<I', header[4:])[0]
            if kind == b'fmt ':
                fmt = f.read(size)
                channels, rate = struct.unpack('<HI', fmt[2:8])
                frame = channels * struct.unpack('<H', fmt[14:16])[0] // 8
            elif kind == b'data':
                return size / frame / rate / 60
            else:
                f.seek(size + (size & 1), 1)
