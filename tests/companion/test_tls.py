"""The TLS connections of tls_security and of modesift_tools.dask_tls: one
that ends badly must not break another, healthy one in the same thread.

CPython's ssl module with OpenSSL 3.2 or later leaves the errors of a read
that met a peer gone without a TLS goodbye queued, and the next read in the
thread, on any connection, raised BrokenPipeError instead of saying "try
again later", unless one of the two sockets clears the queue."""
import concurrent.futures
import os
import shutil
import socket
import ssl
import subprocess
import sys
import textwrap

import pytest

import cluster_hosts
from modesift_tools import batch


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    pytest.importorskip("distributed")
    if shutil.which("openssl") is None:
        pytest.skip("no openssl program to make the test certificates")
    return cluster_hosts.make_certificates(str(tmp_path_factory.mktemp("certs")))


def connection(security, plain=False):
    """Both ends (server, client) of a TLS connection over a socket pair,
    its handshake done; with `plain`, through contexts that make the ssl
    module's own sockets."""
    contexts = [security.get_listen_args("scheduler")["ssl_context"],
                security.get_connection_args("worker")["ssl_context"]]
    if plain:
        for context in contexts:
            context.sslsocket_class = ssl.SSLSocket
    a, b = socket.socketpair()
    server = contexts[0].wrap_socket(a, server_side=True, do_handshake_on_connect=False)
    client = contexts[1].wrap_socket(b, do_handshake_on_connect=False)
    for end in (server, client):
        end.settimeout(60)
    with concurrent.futures.ThreadPoolExecutor(1) as thread:
        shake = thread.submit(server.do_handshake)
        client.do_handshake()
        shake.result()
    return server, client


def end_one_badly_then_read_the_other(ending, healthy):
    """The server end of `ending` reads after its client went without
    closing TLS; then the server end of `healthy`, with nothing yet to
    read, must say "try again later", and then read what comes."""
    server, client = ending
    other_server, other_client = healthy
    try:
        # The client takes in what the server sent after the handshake (its
        # session tickets), so that it closes with a FIN, not a reset.
        client.setblocking(False)
        try:
            client.recv(1)
        except ssl.SSLWantReadError:
            pass
        client.close()
        try:
            assert server.recv(1) == b""  # OpenSSL 3.0
        except OSError:  # later ones: a broken pipe, from the alert they could not send
            pass
        other_server.setblocking(False)
        try:
            other_server.recv(1)
            raise AssertionError("a read with nothing to read gave data")
        except ssl.SSLWantReadError:
            pass
        other_client.sendall(b"x")
        other_server.settimeout(60)
        assert other_server.recv(1) == b"x"
    finally:
        for end in (server, client, other_server, other_client):
            end.close()


@pytest.mark.parametrize("ending_plain, healthy_plain", [(False, True), (True, False)],
                         ids=["ours-ends-leaving-nothing", "ours-reads-past-what-was-left"])
def test_tls_security_s_connections_neither_leave_nor_read_stale_errors(certs, ending_plain, healthy_plain):
    security = batch.tls_security(certs["ca"], certs["cert"], certs["key"])
    end_one_badly_then_read_the_other(connection(security, ending_plain), connection(security, healthy_plain))


def test_the_preload_guards_the_connections_of_dask_s_own_security(certs):
    """What `dask scheduler --preload modesift_tools.dask_tls` does, in a
    process of its own: Dask's own Security (as its commands make it) then
    gives guarded sockets."""
    script = textwrap.dedent("""
        import sys
        import modesift_tools.dask_tls
        from distributed.security import Security
        from test_tls import connection, end_one_badly_then_read_the_other
        ca, cert, key = sys.argv[1:]
        security = Security(tls_ca_file=ca, tls_scheduler_cert=cert, tls_scheduler_key=key,
                            tls_worker_cert=cert, tls_worker_key=key, require_encryption=True)
        end_one_badly_then_read_the_other(connection(security), connection(security))
        print("whole")
        """)
    here = os.path.dirname(os.path.abspath(__file__))
    tests = os.path.dirname(here)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([here, tests, os.path.dirname(tests)]))
    run = subprocess.run([sys.executable, "-c", script, certs["ca"], certs["cert"], certs["key"]],
                         capture_output=True, text=True, timeout=120, env=env)
    assert run.returncode == 0 and run.stdout == "whole\n", run.stderr
