#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/api/api_requester.h"
#include "core/api/records/olm_wire_records.h"

namespace corvena::api {

// The end-to-end encryption requests: Olm device registration and binding,
// device lists, one-time prekeys, envelopes and their acknowledgement,
// encrypted sends, device revocation and the call device of an iOS install.
// An Olm device id is the device's own text: it goes into a path
// percent-encoded as one segment, without the UUID check that every other
// id of a path (and the ids of claim and send bodies) must pass.
class E2eeEndpoints : public virtual ApiRequester {
public:
    QCoro::Task<OlmDeviceRegistrationResult> registerOlmDevice(OlmDeviceRegistration registration);
    QCoro::Task<Json> bindOlmDeviceToCurrentSession(QString deviceId, QString sessionSignature);
    QCoro::Task<> revokeOlmDevice(QString deviceId);
    // The user's devices in the server's order. FormatException
    // "Invalid Olm devices" when the answer holds no list of objects.
    QCoro::Task<std::vector<OlmDeviceBundle>> olmDevices(QString userId);
    QCoro::Task<Json> replenishOlmPreKeys(QString deviceId, std::vector<OlmOneTimeKey> keys);
    // `deviceIds` are the devices' row ids. FormatException "Invalid Olm
    // prekeys" when the answer holds no list of objects.
    QCoro::Task<std::vector<OlmDeviceBundle>> claimOlmPreKeys(QString chatId, std::vector<QString> deviceIds);
    QCoro::Task<OlmEnvelope> olmEnvelope(QString deviceId, QString messageId);
    QCoro::Task<Json> acknowledgeOlmEnvelope(QString deviceId, QString messageId);
    // The stored message. A send repeated after a lost answer must carry the
    // same key and the same envelopes. "attachmentIds" is sent only for a
    // non-empty list.
    QCoro::Task<Json> sendOlmMessage(QString chatId, std::vector<OlmEnvelopeUpload> envelopes,
                                     std::optional<std::vector<QString>> attachmentIds, int encryptionVersion,
                                     QString idempotencyKey);
    QCoro::Task<Json> registerIosCallDevice(QString pushToken, QString environment, bool enabled = true,
                                            bool foreground = false);
};

}  // namespace corvena::api
