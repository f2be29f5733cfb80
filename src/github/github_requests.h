#pragma once

#include "http/http_client.h"

#include <QString>

#include <optional>

namespace qf {

// A GET to the GitHub REST API host: `path` begins with "/"; headers Authorization (Bearer
// token) and Accept, in that order; 60-second time-out.
HTTPRequest makeAPIRequest(const QString& path, const QString& token);

namespace github {

// A form-encoded POST to the GitHub web host, as the device flow sends it.
HTTPRequest makeWebFormRequest(const QString& path, const QString& body);

// The request for one repository, or nothing when the slug cannot form its address.
std::optional<HTTPRequest> makeRepositoryRequest(const QString& slug, const QString& token);

// "owner/name" when both halves are GitHub names that stand in an address unchanged (letters,
// digits, "-", "_", "."; not "." or ".."), so that no name can reach another path.
bool isAddressableSlug(const QString& slug);

// The answer's status; throws AuthError::network("Non-HTTP response") when it carries none.
int requireHTTPStatus(const HTTPAnswer& answer);

} // namespace github

} // namespace qf
