# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT

"""What the aMule captures must decode to and how they are judged.

Every aMule 2.3.3 hello (and hello answer) carries the same tags in the same order and one info
packet with one tag (0x94, the operating system); only the name and the hash differ. A verdict
not listed is null.
"""

AMULE_VERSION = "aMule v2.3.3"
AMULE_HELLO_TAGS = [0x01, 0x11, 0xF9, 0xFB, 0xFA, 0xFE, 0xEF]
AMULE_INFO_TAGS = [0x94]

# The verdicts each nickname gets; the live test uses the same nicknames.
VERDICTS = {
    "x[ePlus]y[ePlus]": {"QVZCheckUsername_Hard": "new Ketamine"},  # the tag twice
    "Ærøskøbing [KOREA]": {"QVZCheckUsername_Soft": "Bad USERNAME"},  # non-ASCII Latin letters
    "Алиса Applejuice": {"QVZCheckUsername_Hard": "Bad USERNAME"},  # Cyrillic
    "plain": {},
    "東京 DONKEY2007": {"QVZCheckUsername_Soft": "Bad USERNAME"},  # CJK
    "Quorvex sharer": {},
}
NICKS = [nick for nick in VERDICTS if nick != "Quorvex sharer"]

# amule_hellos.pcap, in the order decode writes it: (peer, packet, name, hash).
FIXTURE = [
    ("10.203.0.8:34845", "hello", "x[ePlus]y[ePlus]", "ED8D3AD42F0EBBAF212ACE4B2C656F49"),
    ("10.203.0.3:4662", "hello-answer", "Quorvex sharer", "D346A4B2F10E9C6555B1630C07AB6F85"),
    ("10.203.0.4:57087", "hello", "Ærøskøbing [KOREA]", "4DB64FF7730E2C47CED7325D39536F96"),
    ("10.203.0.3:4662", "hello-answer", "Quorvex sharer", "D346A4B2F10E9C6555B1630C07AB6F85"),
    ("10.203.0.5:39189", "hello", "Алиса Applejuice", "39B0DC5CA20E5FCF75521ED6A4D56F3D"),
    ("10.203.0.3:4662", "hello-answer", "Quorvex sharer", "D346A4B2F10E9C6555B1630C07AB6F85"),
    ("10.203.0.6:41797", "hello", "plain", "1C5594B4FE0EFD284F68749EF0286F02"),
    ("10.203.0.3:4662", "hello-answer", "Quorvex sharer", "D346A4B2F10E9C6555B1630C07AB6F85"),
    ("10.203.0.7:45583", "hello", "東京 DONKEY2007", "9A427FCC8E0EF8012728FD9F82796F39"),
    ("10.203.0.3:4662", "hello-answer", "Quorvex sharer", "D346A4B2F10E9C6555B1630C07AB6F85"),
]
