// A library of its own for the tests that locate loaded code: a function and a constant text.
extern "C" {

int vell_locate_probe() { return 24; }

extern const char vell_locate_probe_text[];
const char vell_locate_probe_text[] = "probe";
}
