/*
 * Judges an ended download by its last status, then by its byte counts.
 */
#include "cli/wkCliPlan.h"

bool PlanComplete(TwkResourceStateList& Plan) {
  const TwkProcessStatus S = Plan.LastStatus();
  if (S != psSuccess && S != psErrors) return false;
  // Without a positive size, the status alone decides.
  if (Plan.GetResourceSize() <= 0) return true;
  for (int I = 0; I < Plan.Count(); ++I)
    if (Plan[I]->GetBytesProceed() < Plan[I]->GetBytesToProceed()) return false;
  return Plan.GetBytesProceed() == Plan.GetResourceSize();
}
