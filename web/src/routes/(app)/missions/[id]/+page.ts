// A mission's address without a page opens its outline.
import { redirect } from '@sveltejs/kit';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => {
  redirect(302, `/missions/${params.id}/outline`);
};
