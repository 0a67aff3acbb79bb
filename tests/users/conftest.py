"""Fixtures for the user-facing checks: the examples, the typing files, the
wheel and batch processing. Everything that runs a program does so in a child
process with a timeout."""
import pytest



