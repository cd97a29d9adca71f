/*
 * Forwards to SocialImage::fromJson, which applies the record's rules using the given media hosts.
 */
#include "core/api/records/social_image_record.h"

namespace corvena::api {

model::SocialImage readSocialImage(const model::Json& json, const model::MediaHostRules& hosts) {
    return model::SocialImage::fromJson(json, hosts);
}

}  // namespace corvena::api
