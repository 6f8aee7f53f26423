# Sums the self time of perf report --no-children --sort dso,sym lines ("12.34%  dso  [k] symbol")
# by kind of work; the first pattern that matches a line decides its kind.
{
  pct = $1 + 0
  dso = $2
  sym = $0
  sub(/^[^\]]*\] /, "", sym)
}
$3 == "[k]" { kind["kernel (system calls, scheduling, loopback TCP)"] += pct; next }
dso ~ /^libpq/ { kind["libpq and libpqxx"] += pct; next }
dso ~ /^libcrypto/ || sym ~ /[Ss]ha256|[Hh]mac|HS256|Hs256|[Bb]ase64|TokenAuth/ { kind["token check (HMAC, base64, claims)"] += pct; next }
sym ~ /^(__poll|__libc_recv|__libc_send|__send|__recv|epoll_wait|epoll_ctl|__libc_write|__write|__GI___writev|writev|__libc_read|read)$/ { kind["libc system call wrappers"] += pct; next }
sym ~ /malloc|^cfree|^free|_int_free|_int_realloc|tcache|^operator new|^operator delete|unlink_chunk|sysmalloc/ { kind["allocator"] += pct; next }
sym ~ /futex|lll_lock|lll_unlock|pthread_cond|pthread_mutex|condition_variable|__new_sem/ { kind["locks and wake-ups, user side"] += pct; next }
sym ~ /printf|Sprintf/ { kind["printf formatting"] += pct; next }
sym ~ /_Sp_counted_base|__shared_count/ { kind["shared_ptr reference counts"] += pct; next }
sym ~ /[Jj]son|nlohmann/ { kind["JSON"] += pct; next }
sym ~ /boost::beast|boost::asio/ { kind["Boost.Beast and Asio"] += pct; next }
{ kind["other user code"] += pct }
END { for (k in kind) printf "%6.2f%%  %s\n", kind[k], k }
