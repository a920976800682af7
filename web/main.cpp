// kelmarith-web: the magazine in web browsers (see --help).
#include "web/gateway.h"
#include "web/options.h"

int main(int argc, char** argv) {
  web::Options options;
  bool stop = false;
  const int status = web::parse_options(argc, argv, options, stop);
  if (stop) return status;
  web::default_paths(options);
  return web::serve(options);
}
