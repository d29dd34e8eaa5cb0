// Command identifiers of the update service's packages.
#pragma once

namespace tavixupdate {

constexpr char kUpdateRequestCommand[] = "69ABCA45-A222-4179-BF79-B24FE175E8D9";
constexpr char kUpdateReplyCommand[] = "4D22ED11-41A4-41E5-9D11-8858F3D8F319";
constexpr char kConfirmCommand[] = "1E8FA1BA-CFEC-46A3-BAB8-88262F45E51F";
constexpr char kConfirmReplyCommand[] = "A6831E79124748178DD7D2D8645CDF9B";

}  // namespace tavixupdate
