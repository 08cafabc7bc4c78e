// The grey along and across a side, one sample at a time; the vector twins are in
// SideSamplingAvx2.cpp.
#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/detail/EvidenceSteps.h"
#include "engine/refinder/detail/EvidenceTuning.h"

namespace nq::refinder {

// Turns points along a line into grey values, each with a flag for whether it could be read. One
// function walks a side and reads a pair of points, one inward of it and one outward; the other
// steps from a point by multiples of a direction. Both hand the whole job to an AVX2 twin when
// `vectorised` is set and simd::useAvx2() agrees.
void SampleSide(const GreyImage& grey, nq::pnt2<double> a, nq::pnt2<double> b, nq::pnt2<double> inward, double inside,
                SideSamples& out, bool vectorised) {
    using namespace evidence;
    using namespace plane;
#if defined(QV_SIMD_X86)
    if (vectorised && simd::useAvx2()) return SampleSideAvx2(grey, a, b, inward, inside, out);
#else
    (void)vectorised;
#endif
    for (int i = 0; i < kSideSamples; ++i) {
        const double t = kShares.t[i];
        const P p = Add(a, Mul(Sub(b, a), t));
        const P in = Add(p, Mul(inward, inside)), o = Sub(p, Mul(inward, kOutsideOffset));
        out.ok[i] = grey.inside(o.x, o.y) && grey.inside(in.x, in.y);
        // inner[i] and outer[i] keep their old contents here, so ok[i] must be read first.
        if (!out.ok[i]) continue;
        out.inner[i] = grey.sample(in.x, in.y);
        out.outer[i] = grey.sample(o.x, o.y);
    }
}

void SampleAcross(const GreyImage& grey, nq::pnt2<double> c, nq::pnt2<double> n, const double* ts, int count,
                  double* across, char* in, bool vectorised) {
    using namespace evidence;
    using namespace plane;
#if defined(QV_SIMD_X86)
    if (vectorised && simd::useAvx2()) return SampleAcrossAvx2(grey, c, n, ts, count, across, in);
#else
    (void)vectorised;
#endif
    for (int m = 0; m < count; ++m) {
        const P p = Add(c, Mul(n, ts[m]));
        in[m] = grey.inside(p.x, p.y);
        // 0 is also a real black pixel; only in[m] tells the two apart.
        across[m] = in[m] ? grey.sample(p.x, p.y) : 0;
    }
}

}  // namespace nq::refinder
