"""The program's constants as its own headers define them, for the Python tests: captions,
signal words, the message's tag and item values, timings, the instrument table. The tests read
them here instead of copying them, so a changed constant changes the tests with it.

Reads `inline constexpr` (or `constexpr`) declarations of whole numbers (products like
`64 * 1024` too), characters and texts (`char k[] = "..."`, `std::string_view k = "..."`,
possibly on the next line), and the rows of feed::kInstruments."""

import re

_NUMBER = re.compile(r"constexpr\s+(?:int|unsigned|long|std::u?int\d+_t|std::size_t|qsizetype)"
                     r"\s+(k\w+)\s*=\s*([0-9'\s*]+);")
_TEXT = re.compile(r'constexpr\s+(?:char\s+(k\w+)\[\]|std::string_view\s+(k\w+))\s*=\s*'
                   r'"((?:[^"\\]|\\.)*)";')
_CHAR = re.compile(r"constexpr\s+char\s+(k\w+)\s*=\s*'((?:[^'\\]|\\.))';")
_INSTRUMENT = re.compile(r'\{"([^"]+)",\s*(k\w+),\s*(\d+),\s*"([^"]+)"\}')
_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", "\\": "\\", '"': '"', "'": "'"}


def _unescape(text):
    return re.sub(r"\\(.)", lambda m: _ESCAPES.get(m[1], m[1]), text)


def _product(expression):
    value = 1
    for factor in expression.replace("'", "").split("*"):
        value *= int(factor)
    return value


class Constants:
    """constants.kName is the value the headers give kName; `instruments` lists the
    instrument table's rows as (key, page, row, display name), in table order."""

    def __init__(self, headers):
        self._headers = list(headers)
        self._values = {}
        instrument_rows = []
        for path in self._headers:
            with open(path) as f:
                text = f.read()
            for m in _NUMBER.finditer(text):
                self._values[m[1]] = _product(m[2])
            for m in _TEXT.finditer(text):
                self._values[m[1] or m[2]] = _unescape(m[3])
            for m in _CHAR.finditer(text):
                self._values[m[1]] = _unescape(m[2])
            instrument_rows += _INSTRUMENT.findall(text)
        self.instruments = [(key, getattr(self, page), int(row), name)
                            for key, page, row, name in instrument_rows]

    def __getattr__(self, name):
        values = self.__dict__.get("_values", {})
        if name in values:
            return values[name]
        raise AttributeError(f"{name} is defined in none of {self.__dict__.get('_headers')}")

    def keys(self, page):
        """The instrument keys of a page, row 1 first."""
        return [key for key, p, _, _ in sorted(self.instruments, key=lambda i: i[2])
                if p == page]
