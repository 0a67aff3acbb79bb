"""`python -m modesift_tools`: the `modesift` program."""
import sys

from .cli import main

# Guarded: a worker process started by spawning imports this module again.
if __name__ == "__main__":
    sys.exit(main())
