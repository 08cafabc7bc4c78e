/*
 * Gives each input form that a session class may leave unimplemented a body that throws
 * std::runtime_error. Every body goes through one helper that puts the method's name into the
 * message, and none looks at its arguments, so the frame is neither read nor checked. Overloads
 * with and without a region report the same name. The raw form with a region has no body here
 * because it is pure virtual: a concrete session must supply it.
 */
#include "engine/trellid/RecognitionSession.h"

#include <stdexcept>

namespace nq::trellid {

namespace {

// [[noreturn]] lets the callers end without a return statement although they promise a
// RecognitionResult. If this function could come back, they would run off their end, which is
// undefined behaviour.
[[noreturn]] void ThrowAbstract(const char* name) {
    throw std::runtime_error(std::string("Calling ") + name + " method of an abstract RecognitionSession");
}

}  // namespace

// The raw form without a region. A subclass that overrides only the form with a region hides this
// overload by name and needs a using declaration to keep it callable.
RecognitionResult RecognitionSession::ProcessSnapshot(std::uint8_t*, std::size_t, int, int, int, int,
                                                      ImageOrientation) {
    ThrowAbstract("ProcessSnapshot");
}

RecognitionResult RecognitionSession::ProcessYUVSnapshot(std::uint8_t*, std::size_t, int, int, const Rectangle&,
                                                         ImageOrientation) {
    ThrowAbstract("ProcessYUVSnapshot");
}

RecognitionResult RecognitionSession::ProcessYUVSnapshot(std::uint8_t*, std::size_t, int, int, ImageOrientation) {
    ThrowAbstract("ProcessYUVSnapshot");
}

RecognitionResult RecognitionSession::ProcessImage(const Image&, const Rectangle&, ImageOrientation) {
    ThrowAbstract("ProcessImage");
}

RecognitionResult RecognitionSession::ProcessImage(const Image&, ImageOrientation) { ThrowAbstract("ProcessImage"); }

RecognitionResult RecognitionSession::ProcessImageFile(const std::string&, const Rectangle&, ImageOrientation) {
    ThrowAbstract("ProcessImageFile");
}

RecognitionResult RecognitionSession::ProcessImageFile(const std::string&, ImageOrientation) {
    ThrowAbstract("ProcessImageFile");
}

RecognitionResult RecognitionSession::ProcessImageData(std::uint8_t*, std::size_t, const Rectangle&, ImageOrientation) {
    ThrowAbstract("ProcessImageData");
}

RecognitionResult RecognitionSession::ProcessImageData(std::uint8_t*, std::size_t, ImageOrientation) {
    ThrowAbstract("ProcessImageData");
}

RecognitionResult RecognitionSession::ProcessImageDataBase64(const std::string&, const Rectangle&, ImageOrientation) {
    ThrowAbstract("ProcessImageDataBase64");
}

RecognitionResult RecognitionSession::ProcessImageDataBase64(const std::string&, ImageOrientation) {
    ThrowAbstract("ProcessImageDataBase64");
}

}  // namespace nq::trellid
