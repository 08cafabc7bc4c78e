// Focus score of the engine image.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/image/Image.h"
#include "engine/image/ImageKit.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

// Failure messages quote each checked call as it is written here, so the formatter leaves this file alone.
// clang-format off

namespace nq::trellid {

using detail::ScopedMinImg;

// The q-quantile of |img| over a 256-bin histogram of rounded magnitudes, divided by 255; the
// position inside the deciding bin is interpolated as if its pixels were spread evenly.
double get_quantile(const MinImg& img, const double& q) {
    ScopedMinImg img_abs;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&img_abs, &img));
    NQ_THROW_IF_CALL_FAILED(OperateImageUnary(&img_abs, &img, UNOP_ABS));
    ScopedMinImg img_uint;
    NQ_THROW_IF_CALL_FAILED(CloneRetypifiedMinImagePrototype(&img_uint, &img_abs, TYP_UINT8));
    NQ_THROW_IF_CALL_FAILED(ConvertImage(&img_uint, &img_abs));
    std::vector<uint32_t> hist(256, 0);
    MinImg hist_image;
    NQ_THROW_IF_CALL_FAILED(WrapScalarVectorWithMinImage(&hist_image, &(hist[0]), 256, DO_HORIZONTAL, TYP_UINT32));
    const int bounds[2] = {0, 255};
    NQ_THROW_IF_CALL_FAILED(Compute1ChImageHistogram(&hist_image, bounds, &img_uint));
    const double n = static_cast<double>(img_uint.get().width) * img_uint.get().height;
    double sum = 0;
    for (int k = 0; k < 256; ++k) {
        const double p = hist[k] / n;
        sum += p;
        if (sum > q) return (k + 1 - (sum - q) / p) / 255.0;
    }
    return 0;
}

double Image::EstimateFocusScore(double quantile) const {
    if (!data || width == 0 || height == 0) throw std::runtime_error("Image::EstimateFocusScore: bad image state");
    MinImg src_img;
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &src_img, data, width, height, channels, TYP_UINT8, stride));
    ScopedMinImg img_gray;
    NQ_THROW_IF_CALL_FAILED(CloneDimensionedMinImagePrototype(&img_gray, &src_img, 1));
    NQ_THROW_IF_CALL_FAILED(ReduceImageChannels(&img_gray, &src_img, COOP_AVE));
    ScopedMinImg imgf32;
    NQ_THROW_IF_CALL_FAILED(CloneRetypifiedMinImagePrototype(&imgf32, &img_gray, TYP_REAL32));
    NQ_THROW_IF_CALL_FAILED(ConvertImage(&imgf32, &img_gray));
    ScopedMinImg img_dx, img_dy;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&img_dx, &imgf32));
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&img_dy, &imgf32));
    NQ_THROW_IF_CALL_FAILED(GetImageGradient(&img_dx, &img_dy, &imgf32, GMO_STRAIGHT_CROSS_DRAFT, BO_VOID));
    const double qx = get_quantile(img_dx.get(), quantile);
    const double qy = get_quantile(img_dy.get(), quantile);
    return std::min(qx, qy);
}

}  // namespace nq::trellid
// clang-format on
