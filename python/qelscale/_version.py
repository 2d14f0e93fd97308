"""The package's version: the library's, whose ABI it speaks."""
__version__ = "3.0.0.1"
