"""Dask's TLS, with sockets that keep OpenSSL's error queue clean.

OpenSSL reports the outcome of a TLS read or write through a queue of
errors kept per thread, and the queue must be empty before the call for
that outcome to mean anything. CPython's ssl module neither empties it
before a read nor after every failed one (python/cpython#148594). With
OpenSSL 3.2 and later, a read that meets a peer gone without a goodbye
leaves two errors behind (an unexpected end of file, and the broken pipe of
the alert it could not send); the next read in the same thread, on any
other connection, with nothing yet to read, then raises BrokenPipeError
instead of "try again later", and Dask drops that healthy connection. A
busy scheduler, whose workers' short-lived connections end so all the time,
drops a worker now and then, just after it registers.

The sockets of this module's contexts empty the queue before each call
that can fail so, and again when the call fails: their own reads are not
misled by what others left, and they leave nothing behind for others."""
import ctypes
import functools
import ssl

from distributed.security import Security as _DaskSecurity


def _find_clear_error():
    """OpenSSL's ERR_clear_error, as linked to the ssl module of this
    host, or None where it cannot be found."""
    import _ssl

    # A library's handle finds the symbols of the libraries it was linked
    # with, so this is the very OpenSSL that the ssl module calls.
    try:
        clear = ctypes.CDLL(getattr(_ssl, "__file__", None)).ERR_clear_error
    except (OSError, AttributeError):
        return None
    clear.argtypes = []
    clear.restype = None
    return clear


clear_error = _find_clear_error()


def _with_clear_queue(method):
    @functools.wraps(method)
    def call(self, *args, **kwargs):
        clear_error()
        try:
            return method(self, *args, **kwargs)
        except OSError:
            clear_error()
            raise

    return call


class SSLSocket(ssl.SSLSocket):
    """An SSLSocket whose TLS calls neither read stale errors nor leave any."""

    do_handshake = _with_clear_queue(ssl.SSLSocket.do_handshake)
    read = _with_clear_queue(ssl.SSLSocket.read)
    write = _with_clear_queue(ssl.SSLSocket.write)
    send = _with_clear_queue(ssl.SSLSocket.send)
    unwrap = _with_clear_queue(ssl.SSLSocket.unwrap)


def _guarding(method):
    @functools.wraps(method)
    def call(self, role):
        args = method(self, role)
        if args.get("ssl_context") is not None:
            args["ssl_context"].sslsocket_class = SSLSocket
        return args

    return call


def guard(cls):
    """Makes the TLS contexts that Security class `cls` gives (for connect
    and for listen) make this module's sockets; nothing where OpenSSL's
    ERR_clear_error was not found."""
    if clear_error is not None:
        cls.get_connection_args = _guarding(cls.get_connection_args)
        cls.get_listen_args = _guarding(cls.get_listen_args)
    return cls


@guard
class Security(_DaskSecurity):
    """Dask's Security, whose TLS contexts make this module's sockets. It
    travels to a local cluster's worker processes with the rest of their
    arguments, so their connections are guarded too."""
