#!/bin/sh
# Runs the SQL back end's test program against real servers: a PostgreSQL
# cluster initialised here in a temporary directory (run as an unprivileged
# user on a private socket directory and a free port, database LATIN1 with C
# collation) and an SQLite database file, both reached through psqlODBC and
# the SQLite ODBC driver registered in private odbcinst.ini / odbc.ini files.
# The cluster is stopped and the directory removed however the run ends.
#
#   sql_cluster.sh TEST_PROGRAM [ARGUMENTS...]
set -eu

prog=$1
shift

base=$(mktemp -d /tmp/vorn-sql.XXXXXX)
chmod 755 "$base"
pgdata=$base/pg
sock=$base/sock
mkdir "$sock"

pgbin=/usr/lib/postgresql/15/bin
[ -x "$pgbin/initdb" ] || pgbin=$(dirname "$(command -v initdb)")

# PostgreSQL refuses to run as root: the cluster belongs to nobody then.
if [ "$(id -u)" = 0 ]; then
    chown nobody:nogroup "$base" "$sock"
    as_pg() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
else
    as_pg() { "$@"; }
fi

stop_cluster() {
    if [ -f "$pgdata/postmaster.pid" ]; then
        as_pg "$pgbin/pg_ctl" -D "$pgdata" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$base"
}
trap stop_cluster EXIT
trap 'exit 130' INT TERM

# A free port on the loopback interface (the server itself listens on the
# socket directory only).
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

as_pg "$pgbin/initdb" -D "$pgdata" -E LATIN1 --locale=C -U vorn --auth=trust >"$base/initdb.log" 2>&1 || {
    cat "$base/initdb.log" >&2
    exit 1
}
as_pg "$pgbin/pg_ctl" -D "$pgdata" -l "$base/pg.log" -w \
    -o "-k $sock -p $port -c listen_addresses= -c fsync=off" start >/dev/null || {
    cat "$base/pg.log" >&2
    exit 1
}
as_pg "$pgbin/createdb" -h "$sock" -p "$port" -U vorn -E LATIN1 --locale=C -T template0 vorntest

find_driver() {
    for d in /usr/lib/x86_64-linux-gnu/odbc /usr/lib/odbc /usr/lib64 /usr/lib; do
        if [ -e "$d/$1" ]; then
            echo "$d/$1"
            return
        fi
    done
    echo "$1"
}

mkdir "$base/odbc"
cat >"$base/odbc/odbcinst.ini" <<EOF
[VornPostgreSQL]
Description=PostgreSQL for the engine's tests
Driver=$(find_driver psqlodbca.so)

[VornSQLite3]
Description=SQLite for the engine's tests
Driver=$(find_driver libsqlite3odbc.so)
EOF
# A data source on the cluster's database: its name and the settings every
# session of it starts with.
pg_dsn() {
    cat <<EOF
[$1]
Driver=VornPostgreSQL
Servername=$sock
Port=$port
Database=vorntest
Username=vorn
Password=
ConnSettings=$2

EOF
}
# vornpgoff is the same database with backslashes read as escapes inside
# quoted strings (standard_conforming_strings off for every session of the
# data source): there a value stays data only as a bound parameter.
{
    pg_dsn vornpg "SET client_encoding TO 'LATIN1'"
    pg_dsn vornpgoff "SET client_encoding TO 'LATIN1';SET standard_conforming_strings TO off"
    cat <<EOF
[vornlite]
Driver=VornSQLite3
Database=$base/lite.db
Timeout=2000
EOF
} >"$base/odbc/odbc.ini"

export ODBCSYSINI="$base/odbc"
export ODBCINI="$base/odbc/odbc.ini"
export VORN_TEST_PG_DSN=vornpg
export VORN_TEST_PG_SCS_OFF_DSN=vornpgoff
export VORN_TEST_PG_HOST="$sock"
export VORN_TEST_PG_PORT="$port"
export VORN_TEST_PG_DB=vorntest
export VORN_TEST_PG_USER=vorn
export VORN_TEST_SQLITE_DSN=vornlite
export VORN_TEST_SQLITE_DB="$base/lite.db"
export VORN_TEST_SQL_DIR="$base"

status=0
"$prog" "$@" || status=$?
exit $status
