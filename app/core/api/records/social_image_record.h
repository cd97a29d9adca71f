#pragma once

#include "core/model/cos_media_url.h"
#include "core/model/social_models.h"

namespace corvena::api {

// Reads the server's record of a social image or post video. A missing or
// mistyped member is a TypeException; every rule of the record (id, purpose,
// content type, size limits, media URLs, digest, name) a FormatException
// "Invalid social image". Unknown keys are ignored.
model::SocialImage readSocialImage(const model::Json& json, const model::MediaHostRules& hosts);

}  // namespace corvena::api
