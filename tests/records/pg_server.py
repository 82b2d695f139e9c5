"""A PostgreSQL server of the tests' own: Debian's binaries, a data folder under build/, a Unix socket
in that folder and 127.0.0.1 on a free port. As root (the test command runs so, and the server refuses
to), the server runs as the user nobody, in a private folder of nobody's under the system's temporary
folder: build/ may lie in a folder nobody cannot enter (a clone in root's home).

The superuser is "korv_admin", trusted on the socket only; every other role signs in with its password.
Use it as a context manager: the server is stopped and its folder removed whatever happened.
"""
import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile

# The tests' shared helpers live one folder up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import programs  # noqa: E402

ADMIN = "korv_admin"
DATABASE = "korv"


def server_binaries():
    """The newest installed server's bin folder (Debian: /usr/lib/postgresql/<version>/bin)."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"),
                   key=lambda p: int(p.split("/")[-3]) if p.split("/")[-3].isdigit() else 0)
    if not found:
        raise RuntimeError("no PostgreSQL server installed (Debian's postgresql)")
    return os.path.dirname(found[-1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, under):
        self.as_user = []
        if os.geteuid() == 0:
            nobody = programs.other_user()
            self.folder = programs.folder_for(nobody, "korv-pg-")
            self.as_user = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                            "--clear-groups", "--"]
        else:
            under = os.path.abspath(under)
            os.makedirs(under, exist_ok=True)
            # Short: the socket's path has to fit in 107 bytes.
            self.folder = tempfile.mkdtemp(prefix="pg-", dir=under)
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "server.log")
        self.port = free_port()
        self.bin = server_binaries()
        self.running = False

    def run(self, tool, *args, check=True):
        env = dict(os.environ, LC_ALL="C.UTF-8")
        for name in [n for n in env if n.startswith("PG")]:
            del env[name]
        return subprocess.run(self.as_user + [os.path.join(self.bin, tool)] + list(args), env=env, cwd=self.folder,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, check=check)

    def init(self):
        self.run("initdb", "-D", self.data, "-U", ADMIN, "--auth-local=trust", "--auth-host=scram-sha-256",
                 "-E", "UTF8", "--no-sync")
        with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
            f.write("local all %s trust\n" % ADMIN)
            f.write("local all all scram-sha-256\n")
            f.write("host all all 127.0.0.1/32 scram-sha-256\n")
        self.start()
        self.sql("CREATE DATABASE %s" % DATABASE, database="postgres")

    def start(self):
        options = "-k %s -p %d -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=40" % (
            self.folder, self.port)
        self.run("pg_ctl", "-D", self.data, "-l", self.log, "-w", "-t", "60", "-o", options, "start")
        self.running = True

    def stop(self):
        if self.running:
            self.run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "-t", "60", "stop", check=False)
            self.running = False

    def sql(self, statement, database=DATABASE, user=ADMIN):
        """Runs statements with psql as the superuser; the rows, "|" between fields."""
        result = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", self.folder,
                                 "-p", str(self.port), "-U", user, "-d", database, "-c", statement],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                env=dict(os.environ, PGCONNECT_TIMEOUT="10"))
        if result.returncode != 0:
            raise RuntimeError("psql: %s: %s" % (statement, result.stderr.strip()))
        return [line for line in result.stdout.split("\n") if line]

    def socket_uri(self, user=ADMIN, password=None, database=DATABASE):
        """The URI of a connection on the Unix socket."""
        auth = user + (":" + password if password is not None else "")
        return "postgresql://%s@/%s?host=%s&port=%d" % (auth, database, self.folder, self.port)

    def tcp_uri(self, user, password, database=DATABASE, host="127.0.0.1"):
        return "postgresql://%s:%s@%s:%d/%s" % (user, password, host, self.port, database)

    def __enter__(self):
        try:
            self.init()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        try:
            self.stop()
        finally:
            # A server that did not stop is not left behind.
            pid_file = os.path.join(self.data, "postmaster.pid")
            if os.path.exists(pid_file):
                with open(pid_file) as f:
                    pid = int(f.readline().strip() or 0)
                if pid > 0:
                    try:
                        os.kill(pid, 9)
                    except ProcessLookupError:
                        pass
            shutil.rmtree(self.folder, ignore_errors=True)
        return False
