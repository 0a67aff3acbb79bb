"""Imported only by the forkserver that the batch's workers are forked from,
last in its preload list: runs the calling script there, once, so that
every worker starts with it loaded instead of running it again itself.

multiprocessing means "__main__" in the preload list to do this, but
before 3.14 it never tells the server the script's path, and the entry
does nothing. The parent passes the path and its argv in the environment
variable named by batch._SERVER_MAIN (batch.Pool, as it starts the
server); this does with them what 3.14's server does. Where the server
has run the script already, or the script fails there (the workers then
run it as before), nothing more happens. While it runs, a batch the
script starts outside its __main__ guard is refused, as multiprocessing
refuses to start a process there."""

import json
import os
import sys
from multiprocessing import spawn

from . import batch


def _run_main():
    given = os.environ.pop(batch._SERVER_MAIN, None)
    if not given:
        return
    main = json.loads(given)
    if getattr(sys.modules.get("__main__"), "__file__", None) == main["path"]:
        return
    argv = sys.argv[:]
    sys.argv[:] = main["argv"]
    batch._in_server_script = True
    try:
        spawn.import_main_path(main["path"])
    except BaseException:  # noqa: B036 - the script's own exit included: the workers run it as before
        sys.argv[:] = argv
    finally:
        batch._in_server_script = False
        # What the script printed would otherwise go out again from every worker.
        for stream in (sys.stdout, sys.stderr):
            if stream is not None:
                stream.flush()


_run_main()
