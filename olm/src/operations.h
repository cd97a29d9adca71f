#pragma once

// The operations the library offers: each reads its request and returns its result.

#include "types.h"

namespace corvena::olm {

Json verify_ed25519(Json&& request);
Json create_account(Json&& request);
Json generate_one_time_keys(Json&& request);
Json mark_keys_published(Json&& request);
Json sign_payload(Json&& request);
Json outbound(Json&& request);
Json encrypt(Json&& request);
Json inbound(Json&& request);
Json decrypt(Json&& request);

}  // namespace corvena::olm
