"""Dask clusters for the batch tests and the batch benchmark: certificates
for Dask's TLS, and hosts made of network namespaces on this machine.

The hosts are network namespaces on a bridge of their own, with addresses
of one private subnet that exists only there: no default route, no route
out, nothing forwarded. Processes started in them with the project's
interpreter are the scheduler and the workers; this process, on the
bridge, is the client. Everything is undone by close(), which every user
calls in a finally block or a fixture finaliser."""
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import time
import uuid

# Each set of hosts takes one 10.213.K.0/24 of its own, on the bridge made
# for it only: runs side by side (one per Python version) never share a
# subnet, so no address or route of one is seen by another.
SUBNETS = ["10.213.%d" % k for k in range(64)]
PREFIX = 24
# In /dev/shm: the chroot of the newer Pythons binds the host's /dev, so runs
# in it and on the host claim from the same locks, as they share one network.
LOCKS = "/dev/shm/modesift-hosts"


def claim_subnet():
    """(subnet, lock file) for a subnet no other run holds; the subnet is
    free again when the file is closed (or its process ends)."""
    os.makedirs(LOCKS, exist_ok=True)
    for subnet in SUBNETS:
        lock = open(os.path.join(LOCKS, subnet + ".lock"), "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            lock.close()
            continue
        return subnet, lock
    raise RuntimeError("every test subnet (%s to %s) is held by another run" % (SUBNETS[0], SUBNETS[-1]))


def make_certificates(directory):
    """A certificate authority and, signed by it, one certificate for
    every member of a test cluster (Dask does not check host names, only
    the authority); and a second, unrelated authority with a certificate
    of its own, which the cluster must refuse. Returns a dict of paths:
    ca, cert, key, other_cert, other_key. Needs the openssl program."""
    os.makedirs(directory, exist_ok=True)

    def path(name):
        return os.path.join(directory, name)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)

    for ca in ("ca", "other_ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test " + ca,
                "-keyout", path(ca + ".key"), "-out", path(ca + ".pem"))
    for name, ca in (("member", "ca"), ("other", "other_ca")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name,
                "-keyout", path(name + ".key"), "-out", path(name + ".csr"))
        openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"),
                "-CAkey", path(ca + ".key"), "-CAcreateserial", "-days", "2", "-out", path(name + ".pem"))
    return {"ca": path("ca.pem"), "cert": path("member.pem"), "key": path("member.key"),
            "other_cert": path("other.pem"), "other_key": path("other.key")}


def tls_arguments(certs):
    """Dask's command-line options for TLS with the cluster's certificate,
    and the preload that keeps its connections whole on CPython with
    OpenSSL 3.2 and later (without it a worker now and then quits just
    after it registers)."""
    return ["--tls-ca-file", certs["ca"], "--tls-cert", certs["cert"], "--tls-key", certs["key"],
            "--preload", "modesift_tools.dask_tls"]


def why_no_namespaces():
    """None where namespaces can be made here, else the reason."""
    if not sys.platform.startswith("linux"):
        return "network namespaces are Linux's"
    if os.geteuid() != 0:
        return "making network namespaces needs root"
    if shutil.which("ip") is None:
        return "no `ip` program (iproute2)"
    probe = "msprobe" + uuid.uuid4().hex[:6]
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True, timeout=30)
    if made.returncode:
        return "cannot make a network namespace: " + made.stderr.strip()
    subprocess.run(["ip", "netns", "delete", probe], capture_output=True, timeout=30)
    return None


def ip(*args, check=True):
    return subprocess.run(["ip", *map(str, args)], check=check, capture_output=True, text=True, timeout=30)


def remove_stale_bridges(subnet):
    """Deletes the bridges of this machine that carry an address in `subnet`:
    left by a run that was killed before it could tear down, as its lock on
    the subnet is free. Their route to the subnet would take the traffic of
    the new bridge."""
    out = ip("-o", "-4", "addr", "show").stdout
    for line in out.splitlines():
        fields = line.split()
        name, address = fields[1], fields[3]
        if name.startswith("msbr") and address.startswith(subnet + "."):
            ip("link", "delete", name, check=False)


class Hosts:
    """Network namespaces as hosts on one bridge: add(name) makes one with
    the next address of the subnet; the bridge itself (in this namespace)
    has .1, so this process reaches every host and nothing beyond."""

    def __init__(self):
        self.tag = uuid.uuid4().hex[:5]  # names of concurrent runs do not collide
        self.bridge = "msbr" + self.tag
        self.hosts = {}  # name -> (namespace, address, veth on the bridge side)
        self.procs = []
        self.subnet, self._lock = claim_subnet()
        try:
            remove_stale_bridges(self.subnet)
            ip("link", "add", self.bridge, "type", "bridge")
            try:
                ip("addr", "add", "%s.1/%d" % (self.subnet, PREFIX), "dev", self.bridge)
                ip("link", "set", self.bridge, "up")
            except BaseException:
                ip("link", "delete", self.bridge, check=False)
                raise
        except BaseException:
            self._lock.close()
            raise
        self.address = self.subnet + ".1"

    def add(self, name):
        number = len(self.hosts) + 2
        namespace = "ms%s-%s" % (self.tag, name)
        outside, inside = "msv%s%d" % (self.tag, number), "eth0"
        ip("netns", "add", namespace)
        address = "%s.%d" % (self.subnet, number)
        self.hosts[name] = (namespace, address, outside)
        ip("link", "add", outside, "type", "veth", "peer", "name", "msp" + self.tag + str(number))
        ip("link", "set", "msp%s%d" % (self.tag, number), "netns", namespace, "name", inside)
        ip("link", "set", outside, "master", self.bridge, "up")
        ip("-n", namespace, "addr", "add", "%s/%d" % (address, PREFIX), "dev", inside)
        ip("-n", namespace, "link", "set", inside, "up")
        ip("-n", namespace, "link", "set", "lo", "up")
        return address

    def add_outside(self, name, via):
        """A host off the bridge, with one link straight to host `via` and
        a route to `via`'s address only: it reaches that host and no other
        (a client outside the cluster's network that may open only the
        scheduler's port)."""
        namespace = "ms%s-%s" % (self.tag, name)
        ip("netns", "add", namespace)
        address = "%s.%d" % (self.subnet, 200 + len(self.hosts))
        self.hosts[name] = (namespace, address, None)
        far, near = "mso%s%d" % (self.tag, len(self.hosts)), "msq%s%d" % (self.tag, len(self.hosts))
        ip("link", "add", far, "type", "veth", "peer", "name", near)
        ip("link", "set", far, "netns", self.namespace(via), "name", "out0")
        ip("link", "set", near, "netns", namespace, "name", "eth0")
        for ns, iface, route in ((namespace, "eth0", self.host_address(via)),
                                 (self.namespace(via), "out0", address)):
            ip("-n", ns, "link", "set", iface, "up")
            ip("-n", ns, "route", "add", route + "/32", "dev", iface)
        ip("-n", namespace, "addr", "add", address + "/32", "dev", "eth0")
        ip("-n", namespace, "link", "set", "lo", "up")
        return address

    def namespace(self, name):
        return self.hosts[name][0]

    def host_address(self, name):
        return self.hosts[name][1]

    def listening(self, name):
        """The local addresses of the sockets listening in host `name`."""
        out = subprocess.run(["ip", "netns", "exec", self.namespace(name), "ss", "-ltnH"], check=True,
                             capture_output=True, text=True, timeout=30).stdout
        return sorted(line.split()[3] for line in out.splitlines())

    def cut(self, name, down=True):
        """Takes the host's link to the bridge down (or up again)."""
        ip("link", "set", self.hosts[name][2], "down" if down else "up")

    def run(self, name, argv, log, env=None):
        """Starts argv in host `name` (stdout and stderr to the file `log`);
        close() kills it if it is still running. `ip netns exec` execs argv,
        so the process is argv's own."""
        with open(log, "ab") as out:
            proc = subprocess.Popen(["ip", "netns", "exec", self.namespace(name), *map(str, argv)],
                                    stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True, env=env)
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
        for namespace, _, outside in self.hosts.values():
            if outside is not None:
                ip("link", "delete", outside, check=False)
            ip("netns", "delete", namespace, check=False)
        ip("link", "delete", self.bridge, check=False)
        self._lock.close()


def dask_command(module, *args):
    """The project's interpreter running one of Dask's programs
    (dask_scheduler, dask_worker)."""
    return [sys.executable, "-m", "distributed.cli." + module, *map(str, args)]


def wait_for_file(path, proc, timeout=120):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if proc.poll() is not None:
            raise RuntimeError("exited %s before writing %s" % (proc.returncode, path))
        if time.monotonic() > deadline:
            raise RuntimeError("no %s after %d s" % (path, timeout))
        time.sleep(0.1)


# Dask's own time-outs, shortened so that a cut link costs seconds rather
# than minutes: a connection with unanswered data is given up after
# TIMEOUTS["tcp"], a worker without heartbeats after "worker-ttl".
TIMEOUTS = {"distributed.comm.timeouts.tcp": "12s", "distributed.comm.timeouts.connect": "5s",
            "distributed.scheduler.worker-ttl": "8s"}


def dask_environment(settings):
    """os.environ plus Dask settings given as DASK_... variables, which
    every Dask process reads at start (None: left at Dask's default)."""
    env = dict(os.environ)
    for key, value in settings.items():
        if value is not None:
            env["DASK_" + key.upper().replace(".", "__").replace("-", "_")] = str(value)
    return env


class DaskCluster:
    """A scheduler on one host and a worker (one thread, no nanny: nothing
    restarts it) on each of the others, all with the Dask `settings`;
    kill() and restart() a worker."""

    def __init__(self, hosts, scheduler, workers, directory, port=8786, certs=None, settings=None):
        self.hosts, self.directory, self.certs = hosts, directory, certs
        self.env = dask_environment(settings or {})
        self.protocol = "tls" if certs else "tcp"
        tls = tls_arguments(certs) if certs else []
        self.scheduler_file = os.path.join(directory, "scheduler-%d.json" % port)
        host = hosts.host_address(scheduler)
        self.scheduler_log = os.path.join(directory, "%s-%d.log" % (scheduler, port))
        self.scheduler = hosts.run(scheduler, dask_command(
            "dask_scheduler", "--host", host, "--port", port, "--protocol", self.protocol,
            # Without an address its HTTP server listens on every interface.
            "--no-dashboard", "--dashboard-address", host + ":0",
            "--scheduler-file", self.scheduler_file, *tls),
            self.scheduler_log, env=self.env)
        wait_for_file(self.scheduler_file, self.scheduler)
        self.address = "%s://%s:%d" % (self.protocol, host, port)
        self.workers = {}
        for name in workers:
            self.restart(name)

    def restart(self, name):
        """Starts the worker of host `name` (again)."""
        host = self.hosts.host_address(name)
        tls = tls_arguments(self.certs) if self.certs else []
        self.workers[name] = self.hosts.run(name, dask_command(
            "dask_worker", self.address, "--host", host, "--name", name, "--nthreads", 1,
            "--no-nanny", "--no-dashboard", "--dashboard-address", host + ":0", *tls),
            os.path.join(self.directory, "%s-%s.log" % (name, self.protocol)), env=self.env)

    def kill(self, name):
        os.kill(self.workers[name].pid, signal.SIGKILL)

    def wait_for_workers(self, client, timeout=120):
        """Starts again, as a supervisor would, the workers that have
        exited (an earlier test lost them), then waits until every worker
        is in the scheduler's list; one that exits meanwhile fails."""
        for name, proc in list(self.workers.items()):
            if proc.poll() is not None:
                self.restart(name)
        deadline = time.monotonic() + timeout
        while True:
            for name, proc in self.workers.items():
                assert proc.poll() is None, "worker %s exited (%s) as it started" % (name, proc.returncode)
            names = sorted(w["name"] for w in client.scheduler_info()["workers"].values())
            if names == sorted(self.workers):
                return
            assert time.monotonic() < deadline, "workers after %d s: %s" % (timeout, names)
            time.sleep(0.2)

    def close(self):
        for proc in [self.scheduler, *self.workers.values()]:
            if proc.poll() is None:
                proc.kill()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass


class At:
    """A progress object that does `action` once, when `share` of the
    results are in: mid-batch, wherever the calls stand then."""

    def __init__(self, total, share, action):
        self.left, self.action, self.when = total * share, action, None

    def update(self, n=1):
        self.left -= n
        if self.left <= 0 and self.when is None:
            self.when = time.monotonic()
            self.action()
