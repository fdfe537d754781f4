// The cfitsio peer of `kelvo-probe load`: reads a FITS image's first HDU into 32-bit
// floats, as a plain program would, and prints the mean so the read is not optimised
// away.   cfitsio-read FILE
#include <fitsio.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cfitsio-read FILE\n");
    return 2;
  }
  fitsfile* fits = nullptr;
  int status = 0, dims = 0;
  long size[3] = {1, 1, 1};
  fits_open_file(&fits, argv[1], READONLY, &status);
  fits_get_img_dim(fits, &dims, &status);
  fits_get_img_size(fits, 3, size, &status);
  const long long count = static_cast<long long>(size[0]) * size[1] * (dims > 2 ? size[2] : 1);
  const auto pixels = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(count));
  float nulval = 0;
  int anynul = 0;
  fits_read_img(fits, TFLOAT, 1, count, &nulval, pixels.get(), &anynul, &status);
  fits_close_file(fits, &status);
  if (status) {
    fits_report_error(stderr, status);
    return 1;
  }
  double sum = 0;
  for (long long i = 0; i < count; ++i) sum += pixels[i];
  std::printf("%lldx%d mean %.6f\n", count / (dims > 1 ? size[1] : 1), dims > 1 ? int(size[1]) : 1,
              sum / double(count));
  return 0;
}
