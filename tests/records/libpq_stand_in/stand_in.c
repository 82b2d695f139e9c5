/* Stands for a libpq.so.5 that is not the client library: it has none of its entry points. */
int korv_not_libpq(void) {
    return 0;
}
