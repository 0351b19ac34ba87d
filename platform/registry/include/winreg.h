// Registry calls: declared by the registry stand-in.
#pragma once
