#pragma once
// Whether a video step may use the liveness screen, and its class when it may: the liveness
// plug-in is loaded (its marker class exists), the liveness screen class implements the contract
// and can process, and the remote settings, once they have arrived, do not switch the check off.
#include <memory>

class QVLiveness3DProtocolClass;

class QVLivenessLookup {
public:
    QVLivenessLookup() = delete;
    // The class side of the liveness screen, or none when the selfie video screen must be used.
    static std::shared_ptr<QVLiveness3DProtocolClass> livenessScreenClass();
};
