// The pipe exchange behind the machine login's delegation key: Delegate over
// the service's pipe, its reply as the key checks it.
#pragma once

#include "quorbel/auth/machine_delegation_key.hpp"
#include "quorbel/ipc/pipe_client.hpp"

namespace quorbel::ipc {

// A blocking DelegateCall on `pipe`: the reply's token and enrollment, or the
// pipe error's text.
auth::DelegateCall machine_delegate_call(ServicePipe pipe);

}  // namespace quorbel::ipc
