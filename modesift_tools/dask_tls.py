"""Imported, it keeps every Dask TLS connection of this process from a
fault of CPython's ssl module with OpenSSL 3.2 and later, which now and
then breaks a healthy connection (a worker's to its scheduler, most often)
after another one ended without a TLS goodbye.

For the servers that Dask's own commands start, whose contexts
`batch.tls_security` does not make:
`dask scheduler --preload modesift_tools.dask_tls ...`, and
`dask worker --preload modesift_tools.dask_tls --preload-nanny modesift_tools.dask_tls ...`.
"""
from distributed.security import Security

from . import _tls

_tls.guard(Security)
