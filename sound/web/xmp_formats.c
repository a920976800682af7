/* libxmp's list of loaders for the page's kit: DSMI AMF only (the
 * magazine's music), so the other fifty loaders stay out of the build. */
#include "format.h"

extern const struct format_loader libxmp_loader_amf;

const struct format_loader *const format_loaders[NUM_FORMATS + 2] = {&libxmp_loader_amf, NULL};

static const char *_farray[2] = {NULL};

const char *const *format_list(void) {
  if (_farray[0] == NULL) _farray[0] = format_loaders[0]->name;
  return _farray;
}
